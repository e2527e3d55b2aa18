// The registry as the applet's tests set it up and read it back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "win32api.h"

namespace applettest {

// These paths are relative to HKEY_LOCAL_MACHINE; show prints them with that prefix.
const char serialKey[] = "System\\CurrentControlSet\\Services\\dormest";
const char lonKey[] = "System\\CurrentControlSet\\Services\\brox";

// ASSERT_EQ returns only from this helper, so callers start with a null key and check it before
// using it.
inline void createKey(const char* path, HKEY* key) {
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key, nullptr),
            ERROR_SUCCESS);
}

inline void createKey(const char* path) {
  HKEY key = nullptr;
  createKey(path, &key);
  if (key != nullptr) RegCloseKey(key);
}

inline void setText(const char* path, const char* name, const std::string& value) {
  HKEY key = nullptr;
  createKey(path, &key);
  if (key == nullptr) return;
  // The length includes the terminating NUL.
  RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)value.c_str(), (DWORD)value.size() + 1);
  RegCloseKey(key);
}

inline void setNumber(const char* path, const char* name, DWORD value) {
  HKEY key = nullptr;
  createKey(path, &key);
  if (key == nullptr) return;
  // Stores the four bytes of the DWORD.
  RegSetValueExA(key, name, 0, REG_DWORD, (const BYTE*)&value, 4);
  RegCloseKey(key);
}

// A stored value as text: "<none>" when absent, a DWORD in decimal.
inline std::string stored(const char* path, const char* name) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<none>";
  // Only values of up to 256 bytes are read back.
  char data[256];
  DWORD type = 0, length = sizeof data;
  LONG r = RegQueryValueExA(key, name, nullptr, &type, (BYTE*)data, &length);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) return "<none>";
  // A DWORD comes back in decimal, so SilentMode 1 reads as "1".
  if (type == REG_DWORD) {
    DWORD v;
    memcpy(&v, data, 4);
    return std::to_string(v);
  }
  // One trailing NUL is dropped, so text stored by setText compares equal to the string that was
  // given.
  return std::string(data, length > 0 && data[length - 1] == '\0' ? length - 1 : length);
}

inline bool keyExists(const char* path) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

}  // namespace applettest
