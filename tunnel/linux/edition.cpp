// The Linux edition: options, and the bridge of this build's port.
#include "../edition.h"

#include <stdio.h>

#include <string>

#include "../settings.h"
#include "portdir.h"
#include "portbridge.h"
#include "tunnel.h"

namespace {

bool bridgeOn = false;
bool presented = false;

}  // namespace

int startEdition(int* argc, char** argv) {
  std::string error;
  if (!takeLinuxOptions(argc, argv, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 0;
  }
  bridgeOn = true;
  return 1;
}

bool debugTextInServiceMode() { return driverDebugWanted(); }

bool journalInServiceMode() { return true; }

int presentPort() {
  if (!bridgeOn) return 1;
  char name[32];
  readPortName(name, sizeof name);
  std::string error;
  std::string directory = name[0] != '\0' ? portDirectory(&error) : std::string();
  if (name[0] == '\0') error = std::string("no ") + flavour::portNameValue + " in the tunnel key";
  std::string path = directory + "/" + name;
  // One copy presents a path at a time, for as long as it lives.
  if (!directory.empty() && !lockPortPath(path, &error)) {
    tunnelFailure("Unable to present the port: %s\n", error.c_str());
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    return 0;
  }
  bool started = !directory.empty() && startPortBridge(name, path, &error);
  if (!started) {
    tunnelFailure("Unable to present the port: %s\n", error.c_str());
    SetLastError(ERROR_BAD_CONFIGURATION);
    return 0;
  }
  presented = true;
  return 1;
}

void withdrawPort() {
  if (!presented) return;
  presented = false;
  stopPortBridge();
}
