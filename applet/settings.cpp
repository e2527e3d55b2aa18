// Loading, validating and saving the applet's settings in the tunnel keys,
// and the LonWorks device entry of the LON port.
#include <stdio.h>
#include <string.h>

#include "applet.h"
#include "contract.h"
#include "keypath.h"
#include "password.h"

SerialSettings serialSettings;
LonSettings lonSettings;

namespace {

const char* const serialKey[] = {"System", "CurrentControlSet", "Services", contract::serial.serviceKey};
const char* const lonKey[] = {"System", "CurrentControlSet", "Services", contract::lon.serviceKey};

// The registry routines of the applet: each opens its key path afresh.
bool keyExists(const char* const* path) {
  HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, path, 4);
  if (key == nullptr) return false;
  RegCloseKey(key);
  return true;
}

bool readText(const char* const* path, const char* name, char* buffer, DWORD size) {
  buffer[0] = '\0';
  HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, path, 4);
  if (key == nullptr) return false;
  DWORD length = size;
  bool read = RegQueryValueExA(key, name, nullptr, nullptr, (LPBYTE)buffer, &length) == ERROR_SUCCESS;
  RegCloseKey(key);
  // A text stored without its end still ends inside the buffer.
  if (!read || length == 0) {
    buffer[0] = '\0';
    return read;
  }
  if (buffer[length - 1] != '\0') {
    if (length >= size) {
      buffer[0] = '\0';
      return false;
    }
    buffer[length] = '\0';
  }
  return true;
}

DWORD readNumber(const char* const* path, const char* name, DWORD fallback) {
  HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, path, 4);
  if (key == nullptr) return fallback;
  DWORD value = 0, length = sizeof value;
  bool read = RegQueryValueExA(key, name, nullptr, nullptr, (LPBYTE)&value, &length) == ERROR_SUCCESS &&
              length == sizeof value;
  RegCloseKey(key);
  return read ? value : fallback;
}

bool readFlag(const char* const* path, const char* name) { return readNumber(path, name, 0) != 0; }

void writeText(HKEY key, const char* name, const char* text) {
  RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)text, (DWORD)strlen(text) + 1);
}

void writeNumber(HKEY key, const char* name, DWORD value) {
  RegSetValueExA(key, name, 0, REG_DWORD, (const BYTE*)&value, sizeof value);
}

void writePassword(HKEY key, const char* plain) {
  char encoded[128];
  encodePassword(plain, (int)strlen(plain), encoded, sizeof encoded);
  writeText(key, contract::passwordValue, encoded);
}

void readPassword(const char* const* path, char* plain) {
  char encoded[128];
  plain[0] = '\0';
  if (readText(path, contract::passwordValue, encoded, sizeof encoded)) decodePassword(encoded, (int)strlen(encoded), plain, 32);
}

// Only digits, at least one, a value above 0 that fits 32 bits.
bool validTimeout(const char* text, DWORD* value) {
  if (text[0] == '\0') return false;
  unsigned long long v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (unsigned)(*p - '0');
    if (v > 0xFFFFFFFFull) return false;
  }
  if (v == 0) return false;
  *value = (DWORD)v;
  return true;
}

// An invalid timeout: the LON page is brought to the front (without a
// selection-change notification) and the message shown on it.
void refuseTimeout() {
  if (applet.tabControl != nullptr && applet.lonTab != -1) {
    SendMessageA(applet.tabControl, TCM_SETCURSEL, (WPARAM)applet.lonTab, 0);
    if (applet.currentTab == applet.serialTab && applet.serialTab != -1) {
      if (applet.page != nullptr) {
        collectSerialPage(applet.page);
        DestroyWindow(applet.page);
      }
      applet.currentTab = applet.lonTab;
      applet.page = createPage(applet.lonTab);
    }
  }
  MessageBoxA(applet.page, "Invalid value for timeout.", "Error", MB_ICONERROR | MB_OK);
}

}  // namespace

bool serialKeyExists() { return keyExists(serialKey); }
bool lonKeyExists() { return keyExists(lonKey); }

int portNumberOf(const char* name, int fallback) {
  const char* p = name;
  while (*p != '\0' && !(*p >= '1' && *p <= '9')) ++p;
  if (*p == '\0') return fallback;
  int number = 0;
  for (; *p >= '0' && *p <= '9' && number < 100000; ++p) number = number * 10 + (*p - '0');
  return number == 0 ? fallback : number;
}

void trimSpaces(char* text) {
  size_t start = 0;
  while (text[start] == ' ') ++start;
  memmove(text, text + start, strlen(text + start) + 1);
  for (size_t n = strlen(text); n > 0 && text[n - 1] == ' '; --n) text[n - 1] = '\0';
}

void loadSerialSettings() {
  readText(serialKey, contract::serial.portValue, serialSettings.comPortName, sizeof serialSettings.comPortName);
  readText(serialKey, contract::hostAddressValue, serialSettings.hostAddress, sizeof serialSettings.hostAddress);
  readText(serialKey, contract::userNameValue, serialSettings.userName, sizeof serialSettings.userName);
  readPassword(serialKey, serialSettings.password);
  serialSettings.silent = readFlag(serialKey, contract::silentModeValue);
}

void loadLonSettings() {
  readText(lonKey, contract::lon.portValue, lonSettings.lonPortName, sizeof lonSettings.lonPortName);
  readText(lonKey, contract::hostAddressValue, lonSettings.hostAddress, sizeof lonSettings.hostAddress);
  readText(lonKey, contract::userNameValue, lonSettings.userName, sizeof lonSettings.userName);
  readPassword(lonKey, lonSettings.password);
  lonSettings.silent = readFlag(lonKey, contract::silentModeValue);
  lonSettings.timeout = readNumber(lonKey, contract::lonTimeoutValue, 5);
  snprintf(lonSettings.timeoutText, sizeof lonSettings.timeoutText, "%d", (int)lonSettings.timeout);
}

void saveSerialSettings() {
  HKEY key = createKeyPath(HKEY_LOCAL_MACHINE, serialKey, 4);
  if (key == nullptr) return;
  writeText(key, contract::serial.portValue, serialSettings.comPortName);
  writeText(key, contract::hostAddressValue, serialSettings.hostAddress);
  writeText(key, contract::userNameValue, serialSettings.userName);
  writePassword(key, serialSettings.password);
  writeNumber(key, contract::silentModeValue, serialSettings.silent != 0 ? 1 : 0);
  RegCloseKey(key);
}

bool saveLonSettings() {
  trimSpaces(lonSettings.timeoutText);
  DWORD timeout = 0;
  if (!validTimeout(lonSettings.timeoutText, &timeout)) {
    refuseTimeout();
    return false;
  }
  lonSettings.timeout = timeout;
  HKEY key = createKeyPath(HKEY_LOCAL_MACHINE, lonKey, 4);
  if (key != nullptr) {
    writeText(key, contract::lon.portValue, lonSettings.lonPortName);
    writeText(key, contract::hostAddressValue, lonSettings.hostAddress);
    writeText(key, contract::userNameValue, lonSettings.userName);
    writePassword(key, lonSettings.password);
    writeNumber(key, contract::silentModeValue, lonSettings.silent != 0 ? 1 : 0);
    writeNumber(key, contract::lonTimeoutValue, lonSettings.timeout);
    RegCloseKey(key);
  }
  // The entry by which LonWorks software finds the LON interface; with no
  // port chosen there is no entry to write (it would land on the parent key).
  const char* const entryPath[] = {"Software", "LonWorks", "DeviceDrivers", lonSettings.lonPortName};
  HKEY entry = lonSettings.lonPortName[0] != '\0' ? createKeyPath(HKEY_LOCAL_MACHINE, entryPath, 4) : nullptr;
  if (entry != nullptr) {
    char device[64];
    snprintf(device, sizeof device, "\\\\.\\%s.0", lonSettings.lonPortName);
    writeText(entry, "device name", device);
    RegCloseKey(entry);
  }
  return true;
}
