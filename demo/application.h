// The demo's application: an ordinary serial-port program that sends lines
// through the virtual COM port and prints what comes back.
#pragma once

// Sends each line (with CR LF) and prints it and the answer. Answers 0 when
// every line came back whole, 1 otherwise.
int runSerialApplication(const char* portPath, int lineCount, char** lines);
