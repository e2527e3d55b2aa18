// The credential step before each connection attempt: station address, user,
// password (and, LON build, the station index) into the caller's buffers of
// 256, 32 and 32 bytes, from the connection list (LON build), the tunnel key,
// or the logon dialog. 1: connect with them; 0: the user cancelled.
#pragma once

#include "flavour.h"
#include "win32api.h"

#if TUNNEL_LON
int getCredentials(char* host, char* user, char* password, int* stationIndex, int force);
#else
int getCredentials(char* host, char* user, char* password, int* silent);
#endif

// The logon dialog's "don't ask again" state. The serial build's connection
// attempt clears it after every failed connect; the LON build never does.
extern int dontAskAgain;

// Puts a dialog in the middle of the desktop, topmost, without resizing it.
void centreOnDesktop(HWND dialog);
