// Loading, validating and saving the applet's settings in the tunnel keys,
// and the LonWorks device entry of the LON port.
#include <stdio.h>
#include <string.h>

#include "applet.h"
#include "contract.h"
#include "keypath.h"
#include "password.h"

namespace {

// The registry routines of the applet: each opens its key path afresh.
bool keyExists(const char* const* path) {
  HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, path, 4);
  if (key == nullptr) return false;
  RegCloseKey(key);
  return true;
}

// The buffer is emptied first, so a missing key or value loads as an empty text, and the result is
// false.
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
  // A text stored with its end is already ended. Without its end, the end is added when room is
  // left; a text filling the whole buffer (32 bytes for a 32-byte field) is emptied and refused.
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
  // A value of any size other than four bytes also gives the fallback.
  bool read = RegQueryValueExA(key, name, nullptr, nullptr, (LPBYTE)&value, &length) == ERROR_SUCCESS &&
              length == sizeof value;
  RegCloseKey(key);
  return read ? value : fallback;
}

// A missing value reads as 0, that is, off.
bool readFlag(const char* const* path, const char* name) { return readNumber(path, name, 0) != 0; }

void writeText(HKEY key, const char* name, const char* text) {
  // The length counts the end byte, as REG_SZ stores it.
  RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)text, (DWORD)strlen(text) + 1);
}

void writeNumber(HKEY key, const char* name, DWORD value) {
  RegSetValueExA(key, name, 0, REG_DWORD, (const BYTE*)&value, sizeof value);
}

void writePassword(HKEY key, const char* name, const char* plain) {
  char encoded[128];
  encodePassword(plain, (int)strlen(plain), encoded, sizeof encoded);
  writeText(key, name, encoded);
}

void readPassword(const char* const* path, const char* name, char* plain) {
  char encoded[128];
  plain[0] = '\0';
  if (readText(path, name, encoded, sizeof encoded)) {
    // Decoded into at most passwordSize bytes, the size of PageSettings::password.
    decodePassword(encoded, (int)strlen(encoded), plain, passwordSize);
  }
}

// Only digits, at least one, a value above 0 that fits 32 bits.
bool validTimeout(const char* text, DWORD* value) {
  // "" is refused, and so are "0", "+5" and "5 ". "4294967295" is accepted, while "4294967296" is
  // refused at its last digit.
  if (text[0] == '\0') return false;
  unsigned long long v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (unsigned)(*p - '0');
    // Checked after each digit, so v stays below 0xFFFFFFFF * 10 + 9 and never overflows 64 bits.
    if (v > 0xFFFFFFFFull) return false;
  }
  if (v == 0) return false;
  *value = (DWORD)v;
  return true;
}

// An invalid timeout: the tunnel's page is brought to the front (without a
// selection-change notification) and the message shown on it.
void refuseTimeout(const Tunnel& tunnel) {
  // Stays -1 when the tunnel has no tab, or when there is no main dialog (qatconfig set); the
  // message then has no page as its owner.
  int tab = -1;
  for (int i = 0; i < tunnelCount; ++i) {
    if (tunnels[i] == &tunnel) tab = applet.tab[i];
  }
  if (applet.tabControl != nullptr && tab != -1) {
    // TCM_SETCURSEL sends no TCN_SELCHANGE, so the page swap is done here as the dialog does it,
    // collecting the shown page first so that its edits are kept.
    SendMessageA(applet.tabControl, TCM_SETCURSEL, (WPARAM)tab, 0);
    if (applet.currentTab != tab) {
      const Tunnel* shown = tunnelAtTab(applet.currentTab);
      if (applet.page != nullptr) {
        if (shown != nullptr) collectPage(*shown, applet.page);
        DestroyWindow(applet.page);
      }
      applet.currentTab = tab;
      applet.page = createPage(tab);
    }
  }
  MessageBoxA(applet.page, "Invalid value for timeout.", "Error", MB_ICONERROR | MB_OK);
}

// The LonWorks software finds the LON interface by this entry; with no port
// chosen there is no entry to write (it would land on the parent key).
void writeLonWorksEntry(const char* portName) {
  const char* const entryPath[] = {"Software", "LonWorks", "DeviceDrivers", portName};
  // An empty port name would make the path stop at DeviceDrivers itself.
  HKEY entry = portName[0] != '\0' ? createKeyPath(HKEY_LOCAL_MACHINE, entryPath, 4) : nullptr;
  if (entry == nullptr) return;
  char device[64];
  // For example "LON1" gives \\.\LON1.0.
  snprintf(device, sizeof device, "\\\\.\\%s.0", portName);
  writeText(entry, "device name", device);
  RegCloseKey(entry);
}

}  // namespace

void tunnelKeyPath(const Tunnel& tunnel, const char* path[4]) {
  path[0] = "System";
  path[1] = "CurrentControlSet";
  path[2] = "Services";
  // Only the last part depends on the tunnel: its contract service key.
  path[3] = tunnel.names.serviceKey;
}

bool tunnelKeyExists(const Tunnel& tunnel) {
  const char* path[4];
  tunnelKeyPath(tunnel, path);
  return keyExists(path);
}

// Maps a field to its buffer in PageSettings. SilentMode has no text, so it gives null and size 0.
char* fieldText(const Tunnel& tunnel, const Field& field, int* size) {
  PageSettings& s = *tunnel.settings;
  switch (field.setting) {
    case Setting::portName: *size = portNameSize; return s.portName;
    case Setting::hostAddress: *size = hostAddressSize; return s.hostAddress;
    case Setting::userName: *size = userNameSize; return s.userName;
    case Setting::password: *size = passwordSize; return s.password;
    case Setting::timeout: *size = timeoutTextSize; return s.timeoutText;
    case Setting::silentMode: break;
  }
  *size = 0;
  return nullptr;
}

// Skips to the first digit from 1 to 9, so leading zeros drop out: "COM012" gives 12. "COM0" and
// "COM" give the fallback, and "X1Y2" gives 1. Digits stop being added once the number reaches
// 100000.
int portNumberOf(const char* name, int fallback) {
  const char* p = name;
  while (*p != '\0' && !(*p >= '1' && *p <= '9')) ++p;
  if (*p == '\0') return fallback;
  int number = 0;
  for (; *p >= '0' && *p <= '9' && number < 100000; ++p) number = number * 10 + (*p - '0');
  return number == 0 ? fallback : number;
}

// For example, "  42 " becomes "42", while tabs are kept.
void trimSpaces(char* text) {
  size_t start = 0;
  while (text[start] == ' ') ++start;
  memmove(text, text + start, strlen(text + start) + 1);
  for (size_t n = strlen(text); n > 0 && text[n - 1] == ' '; --n) text[n - 1] = '\0';
}

// Missing values load as defaults: empty texts, an empty password, silent 0 and a time-out of 5.
void loadSettings(const Tunnel& tunnel) {
  const char* path[4];
  tunnelKeyPath(tunnel, path);
  PageSettings& s = *tunnel.settings;
  for (int i = 0; i < tunnel.fieldCount; ++i) {
    const Field& field = tunnel.fields[i];
    int size = 0;
    char* text = fieldText(tunnel, field, &size);
    switch (field.setting) {
      case Setting::portName:
      case Setting::hostAddress:
      case Setting::userName:
        readText(path, field.valueName, text, (DWORD)size);
        break;
      case Setting::password:
        readPassword(path, field.valueName, s.password);
        break;
      case Setting::silentMode:
        s.silent = readFlag(path, field.valueName);
        break;
      case Setting::timeout:
        s.timeout = readNumber(path, field.valueName, 5);
        snprintf(s.timeoutText, sizeof s.timeoutText, "%d", (int)s.timeout);
        break;
    }
  }
}

bool saveSettings(const Tunnel& tunnel) {
  PageSettings& s = *tunnel.settings;
  // Every check before anything is written.
  for (int i = 0; i < tunnel.fieldCount; ++i) {
    // Only the time-out field is checked; it is trimmed first, so " 42 " is accepted as 42.
    if (tunnel.fields[i].setting != Setting::timeout) continue;
    trimSpaces(s.timeoutText);
    DWORD timeout = 0;
    if (!validTimeout(s.timeoutText, &timeout)) {
      refuseTimeout(tunnel);
      return false;
    }
    // s.timeout changes only when the text is valid.
    s.timeout = timeout;
  }
  const char* path[4];
  tunnelKeyPath(tunnel, path);
  // Creates the key when it is missing. If that fails, no value is written, but the result is
  // still true.
  HKEY key = createKeyPath(HKEY_LOCAL_MACHINE, path, 4);
  if (key != nullptr) {
    for (int i = 0; i < tunnel.fieldCount; ++i) {
      const Field& field = tunnel.fields[i];
      int size = 0;
      const char* text = fieldText(tunnel, field, &size);
      switch (field.setting) {
        case Setting::portName:
        case Setting::hostAddress:
        case Setting::userName:
          writeText(key, field.valueName, text);
          break;
        case Setting::password:
          writePassword(key, field.valueName, s.password);
          break;
        case Setting::silentMode:
          writeNumber(key, field.valueName, s.silent != 0 ? 1 : 0);
          break;
        case Setting::timeout:
          writeNumber(key, field.valueName, s.timeout);
          break;
      }
    }
    RegCloseKey(key);
  }
  // The device entry is written even when the tunnel key could not be created.
  if (tunnel.hasLonWorksEntry) writeLonWorksEntry(s.portName);
  return true;
}
