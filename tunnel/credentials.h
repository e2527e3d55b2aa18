// The credential step before each connection attempt: station address, user,
// password (and, LON build, the station index) into the caller's buffers of
// 256, 32 and 32 bytes. 1: connect with them; 0: the user cancelled.
#pragma once

#include "flavour.h"

#if TUNNEL_LON
int getCredentials(char* host, char* user, char* password, int* stationIndex, int force);
#else
int getCredentials(char* host, char* user, char* password, int* silent);
// The logon prompt's "don't ask again" state; the connection attempt clears
// it after every failed connect.
extern int dontAskAgain;
#endif
