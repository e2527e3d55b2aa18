// The serial tunnel presents its port as a pseudo-terminal.
#include "portbridge.h"

#include "serialbridge.h"

bool startPortBridge(const std::string& portName, const std::string& path, std::string* error) {
  return startSerialBridge(portName, path, error);
}

void stopPortBridge() { stopSerialBridge(); }
