// Where the Linux edition presents its ports, and who may use them. The
// directory: $RUNTIME_DIRECTORY when systemd gives the service one, else
// /run/quenmar when run as root, else $XDG_RUNTIME_DIR/quenmar; the
// --port-dir option overrides them all. The ports follow the convention of
// serial devices: group dialout, mode 0660, unless options say otherwise.
#pragma once

#include <sys/types.h>

#include <string>

#include "commandline.h"

// Parses and removes the Linux edition's own options from argv (before the
// program sees its arguments): --port-dir DIR, --port-owner USER,
// --port-group GROUP, --port-mode MODE, --driver-debug, and --help (which
// prints helpText) and --version; see commandline::parse.
commandline::Outcome takeLinuxOptions(int* argc, char** argv, const char* helpText);

// The directory for the ports, created (mode 0755, the service's) if
// missing; empty with a message when there is none to use. One that is a
// symbolic link, or that anyone but the service's user (or root) could
// write to, is refused: whoever controls the directory controls where the
// port's path leads.
std::string portDirectory(std::string* error);

// Who the presented ports belong to: owner and group (-1: leave as is),
// and the mode. An explicit group that cannot be given is an error; the
// default group dialout, when the service may not give it, leaves the port
// to its owner alone (mode & 0700) rather than to the pty's own group.
struct PortAccess {
  uid_t owner = (uid_t)-1;
  gid_t group = (gid_t)-1;
  mode_t mode = 0660;
  bool groupGiven = false;  // named with --port-group
};
const PortAccess& portAccess();
// Gives a presented port (its descriptor or, for a socket, its path) the
// access above; false with a message when an explicit choice cannot be
// applied. *note says what fell back to what.
bool applyPortAccess(int fd, const std::string& path, std::string* error, std::string* note);

// Held for the life of the service: no other copy presents the same path.
// False with a message naming the other copy's pid when one does.
bool lockPortPath(const std::string& path, std::string* error);

// Whether --driver-debug was given: the driver's debug text in service mode.
bool driverDebugWanted();
