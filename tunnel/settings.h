// The tunnel settings in the tunnel key (the driver's service key below
// HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services). Reading never fails:
// whatever is missing or does not fit its buffer reads as its default.
#pragma once

#include "flavour.h"
#include "win32api.h"

#if TUNNEL_LON
void readTunnelSettings(char* host, int hostCapacity, char* user, int userCapacity, char* password,
                        int passwordCapacity, int* stationIndex, int* silent);
void writeTunnelSettings(const char* host, int hostLength, const char* user, int userLength, const char* password,
                         int passwordLength, int stationIndex);
#else
void readTunnelSettings(char* host, int hostCapacity, char* user, int userCapacity, char* password,
                        int passwordCapacity, int* silent);
void writeTunnelSettings(const char* host, int hostLength, const char* user, int userLength, const char* password,
                         int passwordLength);
#endif

// The name under which applications open the port (ComPortName, LonPortName);
// empty when it is not set.
void readPortName(char* name, int capacity);
