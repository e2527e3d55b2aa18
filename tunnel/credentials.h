// The credential step before each connection attempt: station address,
// user, password and, where the flavour has one, the station index, from
// the flavour's connection list, the tunnel key, or the logon dialog.
#pragma once

#include "flavour.h"
#include "settings.h"
#include "win32api.h"

// `retry`: asked again after a failed connection (a flavour with
// flavour::retryAsksEvenWhenSilent then shows the dialog whatever
// SilentMode says). 1: connect with *settings; 0: the user cancelled.
int getCredentials(TunnelSettings* settings, int retry);

// The logon dialog's "don't ask again" state; the connection attempt clears
// it after a failed connect where the flavour says so.
extern int dontAskAgain;

// Puts a dialog in the middle of the desktop, topmost, without resizing it.
void centreOnDesktop(HWND dialog);
