// The bridge that presents this flavour's port to other programs at `path`
// (a socket for LON, a pseudo-terminal's link for serial). Defined in the
// flavour's folder.
#pragma once

#include <string>

// True when the port is presented at `path`; else *error says why.
bool startPortBridge(const std::string& portName, const std::string& path, std::string* error);
void stopPortBridge();
