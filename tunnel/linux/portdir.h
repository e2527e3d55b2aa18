// Where the Linux edition presents its ports: /run/quenmar when run as
// root, else $XDG_RUNTIME_DIR/quenmar; the --port-dir option overrides both.
#pragma once

#include <string>

// Parses and removes the Linux edition's own options from argv (before the
// program sees its arguments): --port-dir DIR, --driver-debug. Returns false,
// with a message, for one that lacks its value.
bool takeLinuxOptions(int* argc, char** argv, std::string* error);

// The directory for the ports, created (mode 0755) if missing; empty with a
// message when there is none to use.
std::string portDirectory(std::string* error);

// Whether --driver-debug was given: the driver's debug text in service mode.
bool driverDebugWanted();
