#include "settings.h"

#include <string.h>

#include "keypath.h"
#include "password.h"

namespace {

const int encodedCapacity = 128;

HKEY openTunnelKey(bool forWriting) {
  const char* const components[] = {"System", "CurrentControlSet", "Services", flavour::tunnelKeyName};
  return forWriting ? createKeyPath(HKEY_LOCAL_MACHINE, components, 4)
                    : openKeyPath(HKEY_LOCAL_MACHINE, components, 4);
}

// A string value into a buffer of `capacity` bytes, always terminated;
// empty text when it is absent or does not fit with its terminator.
void readText(HKEY key, const char* name, char* buffer, int capacity) {
  DWORD length = (DWORD)capacity;
  if (RegQueryValueExA(key, name, nullptr, nullptr, (LPBYTE)buffer, &length) != ERROR_SUCCESS) {
    buffer[0] = '\0';
    return;
  }
  // Stored without a terminator: one must still fit.
  if (length == 0 || buffer[length - 1] != '\0') {
    if ((int)length >= capacity) {
      buffer[0] = '\0';
      return;
    }
    buffer[length] = '\0';
  }
}

bool readDword(HKEY key, const char* name, DWORD* value) {
  DWORD length = sizeof *value;
  return RegQueryValueExA(key, name, nullptr, nullptr, (LPBYTE)value, &length) == ERROR_SUCCESS;
}

void readCommon(HKEY key, char* host, int hostCapacity, char* user, int userCapacity, char* password,
                int passwordCapacity, int* silent) {
  readText(key, contract::hostAddressValue, host, hostCapacity);
  readText(key, contract::userNameValue, user, userCapacity);
  char encoded[encodedCapacity];
  readText(key, contract::passwordValue, encoded, encodedCapacity);
  decodePassword(encoded, (int)strlen(encoded), password, passwordCapacity);
  DWORD value = 0;
  *silent = readDword(key, contract::silentModeValue, &value) && value != 0;
}

void writeText(HKEY key, const char* name, const char* text, int length) {
  RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)text, (DWORD)length + 1);
}

void writePassword(HKEY key, const char* password, int length) {
  char encoded[encodedCapacity];
  int n = encodePassword(password, length, encoded, encodedCapacity);
  writeText(key, contract::passwordValue, encoded, n);
}

}  // namespace

void readTunnelSettings(TunnelSettings* settings) {
  memset(settings, 0, sizeof *settings);
  HKEY key = openTunnelKey(false);
  if (key == nullptr) return;
  readCommon(key, settings->host, hostCapacity, settings->user, userCapacity, settings->password, passwordCapacity,
             &settings->silent);
  DWORD index = 0;
  if (flavour::hasStationIndex && readDword(key, contract::stationIndexValue, &index)) {
    settings->stationIndex = (int)index;
  }
  RegCloseKey(key);
}

void writeTunnelSettings(const TunnelSettings& settings) {
  HKEY key = openTunnelKey(true);
  if (key == nullptr) return;
  writeText(key, contract::hostAddressValue, settings.host, (int)strlen(settings.host));
  writeText(key, contract::userNameValue, settings.user, (int)strlen(settings.user));
  if (flavour::hasStationIndex) {
    DWORD index = (DWORD)settings.stationIndex;
    RegSetValueExA(key, contract::stationIndexValue, 0, REG_DWORD, (const BYTE*)&index, sizeof index);
  }
  writePassword(key, settings.password, (int)strlen(settings.password));
  RegCloseKey(key);
}

void readPortName(char* name, int capacity) {
  name[0] = '\0';
  HKEY key = openTunnelKey(false);
  if (key == nullptr) return;
  readText(key, flavour::portNameValue, name, capacity);
  RegCloseKey(key);
}
