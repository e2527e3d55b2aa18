// The tunnel settings of the flavour this file is compiled for.
#include <gtest/gtest.h>

#include <string>

#include "../platform/support.h"
#include "password.h"
#include "settings.h"

namespace {

using platformtest::TemporaryRegistry;

const std::string keyPath = std::string("System\\CurrentControlSet\\Services\\") + flavour::tunnelKeyName;

void setValue(const char* name, DWORD type, const void* data, DWORD length) {
  HKEY key;
  DWORD disposition;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, type, (const BYTE*)data, length);
  RegCloseKey(key);
}

void setText(const char* name, const std::string& value) {
  setValue(name, REG_SZ, value.c_str(), (DWORD)value.size() + 1);
}

void setDword(const char* name, DWORD value) { setValue(name, REG_DWORD, &value, 4); }

struct Read : ::TunnelSettings {
  Read() {
    stationIndex = -1;
    silent = -1;
    readTunnelSettings(this);
  }
};

::TunnelSettings settingsOf(const char* host, const char* user, const char* password, int stationIndex) {
  ::TunnelSettings s = {};
  snprintf(s.host, sizeof s.host, "%s", host);
  snprintf(s.user, sizeof s.user, "%s", user);
  snprintf(s.password, sizeof s.password, "%s", password);
  s.stationIndex = stationIndex;
  return s;
}

struct TunnelKey : testing::Test {
  TemporaryRegistry registry;
};

TEST_F(TunnelKey, AMissingKeyReadsAsDefaults) {
  Read r;
  EXPECT_STREQ(r.host, "");
  EXPECT_STREQ(r.user, "");
  EXPECT_STREQ(r.password, "");
  EXPECT_EQ(r.silent, 0);
  EXPECT_EQ(r.stationIndex, 0);
}

TEST_F(TunnelKey, WrittenSettingsReadBack) {
  writeTunnelSettings(settingsOf("10.1.2.3:8080", "operator", "secret", 2));
  Read r;
  EXPECT_STREQ(r.host, "10.1.2.3:8080");
  EXPECT_STREQ(r.user, "operator");
  EXPECT_STREQ(r.password, "secret");
  EXPECT_EQ(r.silent, 0);
  // Only a flavour with a station index keeps one.
  EXPECT_EQ(r.stationIndex, flavour::hasStationIndex ? 2 : 0);
  // The password is stored encoded, with its terminator counted.
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  char stored[128];
  DWORD length = sizeof stored;
  EXPECT_EQ(RegQueryValueExA(key, "Password", nullptr, nullptr, (BYTE*)stored, &length), ERROR_SUCCESS);
  char expected[128];
  encodePassword("secret", 6, expected, sizeof expected);
  EXPECT_STREQ(stored, expected);
  EXPECT_EQ(length, strlen(expected) + 1);
  RegCloseKey(key);
}

TEST_F(TunnelKey, AnEmptyPasswordIsStoredAsTheSentinel) {
  writeTunnelSettings(settingsOf("h", "u", "", 0));
  Read r;
  EXPECT_STREQ(r.password, "");
}

TEST_F(TunnelKey, SilentModeIsAnyNonZeroValue) {
  setDword("SilentMode", 2);
  EXPECT_EQ(Read().silent, 1);
  setDword("SilentMode", 0);
  EXPECT_EQ(Read().silent, 0);
}

TEST_F(TunnelKey, AValueTooLargeForItsBufferReadsAsEmpty) {
  setText("HostAddress", std::string(300, 'h'));  // 301 bytes with its terminator
  setText("UserName", std::string(31, 'u'));
  Read r;
  EXPECT_STREQ(r.host, "");
  EXPECT_EQ(std::string(r.user), std::string(31, 'u'));
  setText("UserName", std::string(32, 'u'));
  EXPECT_STREQ(Read().user, "");
}

TEST_F(TunnelKey, TextStoredWithoutATerminatorIsEndedWithinTheBuffer) {
  setValue("UserName", REG_SZ, "abc", 3);
  setValue("HostAddress", REG_SZ, std::string(256, 'h').c_str(), 256);
  Read r;
  EXPECT_STREQ(r.user, "abc");
  EXPECT_STREQ(r.host, "");  // 256 characters and no room left for the terminator
}

TEST_F(TunnelKey, StationIndexIsTakenAsStored) {
  setDword(contract::stationIndexValue, 7);  // no range test here
  EXPECT_EQ(Read().stationIndex, flavour::hasStationIndex ? 7 : 0);
}

}  // namespace
