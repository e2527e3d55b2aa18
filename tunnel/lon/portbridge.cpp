// The LON tunnel presents its port as a packet socket.
#include "portbridge.h"

#include "lonbridge.h"

bool startPortBridge(const std::string& portName, const std::string& path, std::string* error) {
  return startLonBridge(portName, path, error);
}

void stopPortBridge() { stopLonBridge(); }
