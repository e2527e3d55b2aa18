// The bridge that presents this flavour's port to other programs at `path`
// (a socket for LON, a pseudo-terminal's link for serial). Defined in the
// flavour's folder.
#pragma once

#include <string>

int startPortBridge(const std::string& portName, const std::string& path, std::string* error);
void stopPortBridge();
