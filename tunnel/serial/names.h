// The serial tunnel's own names of the shared start, stop and port routines,
// as its program, its tests and its documents know them.
#pragma once

#include "win32api.h"

struct TunnelData;
int dormestStart(TunnelData* data);
int dormestStop(TunnelData* data);
int ReadDormestPort(TunnelData* data, char* buffer, DWORD count, DWORD* bytesRead);
int WriteDormestPort(TunnelData* data, const char* buffer, DWORD count, DWORD* bytesWritten);
