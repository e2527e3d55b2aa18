// The LON build's connection list "broxConfig.txt": named station
// connections offered in the select dialog before the logon path. The serial
// build has none.
#pragma once

#include "flavour.h"

#if TUNNEL_LON
// 1 when the user chose a connection: its station address, user name, the
// password as the dialog ends with it, and its station index are in the
// caller's buffers (256, 32, 32 bytes). 0 without a list, when it cannot be
// read, or when the user cancelled.
int readConnectionList(char* host, char* user, char* password, int* stationIndex);

// Rewrites the list with the entry's password replaced (encoded); the other
// entries are written as they were, one per line.
void rewriteConnectionList(int entry, const char* password);
#endif
