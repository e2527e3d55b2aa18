// The LON port as a packet socket: a connection is a program that has the
// port open. The first connection opens the port through the Win32 subset
// (held until the station answers), each message a connection sends is one
// write of the port, each message the port reads goes to every connection,
// and the last connection's close closes the port. A refused open, or a
// port that fails, ends every connection.
#pragma once

#include <string>

// True when the socket listens at `path`; else *error says why.
bool startLonBridge(const std::string& portName, const std::string& path, std::string* error);
void stopLonBridge();
