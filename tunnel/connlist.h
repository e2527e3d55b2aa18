// A flavour's list of named station connections, offered in a select dialog
// before the logon path (the LON tunnel's "broxConfig.txt"; a flavour without
// one offers nothing). Defined in the flavour's folder.
#pragma once

#include "settings.h"

// 1 when the user chose a connection: its station address, user name, the
// password as the dialog ends with it, and its station index are in
// *choice. 0 without a list, when it cannot be read, or when the user
// cancelled.
int offerConnectionList(TunnelSettings* choice);

// Rewrites the list with the entry's password replaced (encoded); the other
// entries are written as they were, one per line. (A flavour with a list.)
void rewriteConnectionList(int entry, const char* password);
