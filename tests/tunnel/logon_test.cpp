// The serial tunnel's logon prompt: the logon dialog before a connection,
// what it shows and stores, silent mode, and "don't ask again" until a
// connect fails.
#include <gtest/gtest.h>

#include <string>

#include "resource.h"
#include "serial_fixture.h"

namespace {

using namespace serialtest;

std::string storedText(const char* name) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, tunnelKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
  char text[256];
  DWORD length = sizeof text;
  LONG result = RegQueryValueExA(key, name, nullptr, nullptr, (BYTE*)text, &length);
  RegCloseKey(key);
  return result == ERROR_SUCCESS ? std::string(text) : "<no value>";
}

std::string storedPassword() {
  char plain[32];
  std::string encoded = storedText("Password");
  decodePassword(encoded.c_str(), (int)encoded.size(), plain, sizeof plain);
  return plain;
}

using Logon = SerialTunnel;

// What the user types decides where and as whom the tunnel connects, and is
// stored for the next time.
TEST_F(Logon, TheDialogShowsTheStoredValuesAndStoresWhatTheUserConfirms) {
  setText("UserName", "someone");
  setPassword("wrong");
  dialogs.script({{"set 1001 to operator", "set 1002 to s3cret", "press 1"}});
  HANDLE port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  expectEcho(port, "logged on");
  CloseHandle(port);

  auto shown = dialogs.dialogs();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].resourceId, IDD_LOGON);
  EXPECT_EQ(shown[0].caption, "Quenmar Serial Tunneling Logon");
  EXPECT_EQ(shown[0].text(IDC_HOST), station::address(station));
  EXPECT_EQ(shown[0].text(IDC_USER), "someone");
  EXPECT_EQ(shown[0].text(IDC_PASSWORD), "wrong");
  EXPECT_TRUE(shown[0].control(IDC_PASSWORD)->password);
  EXPECT_FALSE(shown[0].control(IDC_DONT_ASK)->checked);
  EXPECT_EQ(shown[0].control(IDC_BROX_ID), nullptr);  // no station index in this build
  // Centred on the desktop (1024 x 768; 166 x 90 units are 249 x 146 pixels), topmost.
  EXPECT_EQ(shown[0].x, (1024 - 249) / 2);
  EXPECT_EQ(shown[0].y, (768 - 146) / 2);
  EXPECT_TRUE(shown[0].topmost);

  auto gets = station::waitForRequests(station, "GET", 1);
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].credentials, "operator:s3cret");
  EXPECT_EQ(storedText("UserName"), "operator");
  EXPECT_EQ(storedPassword(), "s3cret");
}

TEST_F(Logon, CancelRefusesTheOpenWithoutAConnectionOrABox) {
  dialogs.script({{"press 2"}});
  EXPECT_EQ(openPort(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(station::requestLog(station).size(), 0u);
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(storedText("UserName"), "operator");  // nothing stored
}

TEST_F(Logon, TextsComeBackWithAtMost31Characters) {
  dialogs.script({{"set 1001 to " + std::string(40, 'u'), "press 1"}});
  HANDLE port = openPort();  // the station refuses the cut name
  if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
  EXPECT_EQ(storedText("UserName"), std::string(31, 'u'));
}

TEST_F(Logon, SilentModeNeverAsks) {
  setDword("SilentMode", 1);
  HANDLE port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  CloseHandle(port);
  EXPECT_TRUE(dialogs.dialogs().empty());
}

// Ticked and confirmed, the stored values are used without asking, until a
// connect fails: then the next attempt (the Retry) asks again.
TEST_F(Logon, DontAskAgainHoldsUntilAConnectFails) {
  dialogs.script({{"tick 1003", "press 1"}});
  HANDLE port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  CloseHandle(port);
  ASSERT_TRUE(station::waitForOpenTunnels(station, 0));
  port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  CloseHandle(port);
  ASSERT_TRUE(station::waitForOpenTunnels(station, 0));
  EXPECT_EQ(dialogs.dialogs().size(), 1u);

  // A connect that fails: Retry shows the dialog again, whose OK then
  // connects to the station the user gives.
  std::string good = station::address(station);
  setText("HostAddress", refusedAddress());
  boxes.script({IDRETRY});
  dialogs.script({{"set 1000 to " + good, "press 1"}});
  port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  CloseHandle(port);
  EXPECT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(dialogs.dialogs().size(), 2u);
  EXPECT_EQ(storedText("HostAddress"), good);
}

}  // namespace
