// Pieces of quenmarHttp shared between its source files (not exported).
#pragma once

#include <stdint.h>

#include "quenmarHttp.h"

// printf to standard output, flushed at once so that a console shows the line
// when it happens.
void httpPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// atoi's reading: leading blanks, an optional sign, digits up to the first
// other character; no digits gives 0. Out-of-range values saturate instead of
// being undefined.
int readDecimal(const char* text);

// Address text to socket ----------------------------------------------------

// Cuts `text` at its last colon and returns the port after it: atoi's reading,
// 0 or no digits giving 80, then taken as a 16-bit number. 80 without a colon.
uint16_t splitStationAddress(char* text);

// A host of digits and dots only, with exactly four parts of 0 to 255 (an
// empty part counts as 0). The address comes back in network byte order.
bool dottedToAddress(const char* host, uint32_t* address);

// The first IPv4 address the system resolver gives for host.
bool nameToAddress(const char* host, uint32_t* address);

// Steps shared by openHttpSocket and httpConnect: address text to connected
// socket. Returns 0 or -50, -51, -52; on failure nothing is left open.
int connectStationSocket(const char* addressText, bool printUnknownHost, SOCKET* socketOut);

// Limits of the calling thread (limits.cpp) --------------------------------

bool limitsActive();
// Waits until s can be read (or written): at once true without limits;
// with them false, and WSAETIMEDOUT or WSAEINTR as the last error, once the
// limit has passed or the stop flag is set.
bool awaitSocket(SOCKET s, bool writing);

// Sending ------------------------------------------------------------------

// Sends all `length` bytes, calling send for the rest until done; false as
// soon as send reports an error.
bool sendAll(SOCKET s, const char* data, int length);

