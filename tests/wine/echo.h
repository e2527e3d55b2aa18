// A serial application's exchange with the station simulator's echo, for
// the Wine tests.
#pragma once

#include <string.h>

#include <string>

#include "password.h"
#include "win32api.h"

// The serial tunnel's key pointed at the station, as an administrator sets
// it with the applet: its address, the user "wine" with the password
// "tunnel", SilentMode on. False when the key cannot be written.
inline bool pointSerialTunnelAt(const char* address) {
  HKEY key = NULL;
  DWORD disposition = 0;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\dormest", 0, NULL, 0, KEY_ALL_ACCESS,
                      NULL, &key, &disposition) != ERROR_SUCCESS) {
    return false;
  }
  char encoded[128];
  encodePassword("tunnel", 6, encoded, sizeof encoded);
  const char* const texts[][2] = {{"HostAddress", address}, {"UserName", "wine"}, {"Password", encoded}};
  for (const auto& t : texts) RegSetValueExA(key, t[0], 0, REG_SZ, (const BYTE*)t[1], (DWORD)strlen(t[1]) + 1);
  DWORD silent = 1;
  RegSetValueExA(key, "SilentMode", 0, REG_DWORD, (const BYTE*)&silent, sizeof silent);
  RegCloseKey(key);
  return true;
}

// Writes the message and reads until as many bytes came back or boundMs
// passed (the port's read time-outs end each read): what came back.
inline std::string echoThrough(HANDLE port, const std::string& message, DWORD boundMs) {
  DWORD written = 0;
  if (!WriteFile(port, message.data(), (DWORD)message.size(), &written, NULL) || written != message.size()) {
    return std::string();
  }
  std::string answer;
  DWORD started = GetTickCount();
  while (answer.size() < message.size() && GetTickCount() - started < boundMs) {
    char buffer[256];
    DWORD n = 0;
    if (!ReadFile(port, buffer, sizeof buffer, &n, NULL)) break;
    answer.append(buffer, n);
  }
  return answer;
}
