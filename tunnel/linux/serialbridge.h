// The serial port as a pseudo-terminal: a program that opens the pty's
// path is an application opening the COM port. The first open opens the
// port through the Win32 subset (held until the station answers), bytes go
// both ways between the pty and the port, line settings become SetCommState,
// and the last close closes the port. A refused open, or a port that fails,
// hangs the pty up and a fresh one takes the path.
#pragma once

#include <string>

// True when the pty is presented at `link` and watched; else *error says why.
bool startSerialBridge(const std::string& portName, const std::string& link, std::string* error);
void stopSerialBridge();
