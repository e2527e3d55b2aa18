// The tunnel settings in the tunnel key (the driver's service key below
// HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services). Reading never fails:
// whatever is missing or does not fit its buffer reads as its default.
#pragma once

#include "flavour.h"
#include "win32api.h"

// What a connection is made with: the station's address, the user name and
// password (in clear), the station index where the flavour has one, and
// whether the logon dialog is to be skipped.
const int hostCapacity = 256;
const int userCapacity = 32;
const int passwordCapacity = 32;
struct TunnelSettings {
  char host[hostCapacity];
  char user[userCapacity];
  char password[passwordCapacity];
  int stationIndex;  // 0 where the flavour has none (flavour::hasStationIndex)
  int silent;        // SilentMode: 1 when set
};

void readTunnelSettings(TunnelSettings* settings);
// Writes what the logon dialog confirms: address, user, the station index
// where the flavour has one, and the password (encoded). SilentMode stays.
void writeTunnelSettings(const TunnelSettings& settings);

// The name under which applications open the port (ComPortName, LonPortName);
// empty when it is not set.
void readPortName(char* name, int capacity);
