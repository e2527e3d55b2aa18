// The LON tunnel's own names of the shared start, stop and port routines,
// as its program, its tests and its documents know them.
#pragma once

#include "win32api.h"

struct TunnelData;
int broxStart(TunnelData* data);
int broxStop(TunnelData* data);
int ReadBroxPort(TunnelData* data, char* buffer, DWORD count, DWORD* bytesRead);
int WriteBroxPort(TunnelData* data, const char* buffer, DWORD count, DWORD* bytesWritten);
