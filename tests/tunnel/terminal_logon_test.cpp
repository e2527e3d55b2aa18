// The logon dialog as a person at a terminal meets it: drawn from its
// template in a tmux pane, typed into, confirmed with Enter or cancelled
// with Esc.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "../support/tmux.h"
#include "password.h"
#include "support.h"

namespace {

using namespace tunneltest;
using testtmux::Pane;

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct TerminalLogon : testing::Test {
  platformtest::TemporaryRegistry registry;
  std::string result = registry.path + ".result";

  void SetUp() override {
    if (!testtmux::installed()) GTEST_SKIP() << "tmux is not installed";
    setText("HostAddress", "station.example:8080");
    setText("UserName", "before");
    char encoded[128];
    encodePassword("secret", 6, encoded, sizeof encoded);
    setText("Password", encoded);
  }
  void TearDown() override { unlink(result.c_str()); }
  std::string command() const {
    return "env QUENMAR_REGISTRY=" + registry.path + " " + LOGON_PROBE + " " + result + "; sleep 60";
  }
  std::string outcome() {
    eventually([&] { return !fileText(result).empty(); }, 10000);
    return fileText(result);
  }
};

TEST_F(TerminalLogon, TheDialogAppearsWithItsFieldsAndWhatIsTypedIsStored) {
  Pane pane(command());
  ASSERT_TRUE(pane.waitFor("Quenmar Serial Tunneling Logon")) << pane.screen();
  std::string screen = pane.screen();
  for (const char* shown : {"Host Address", "User Name", "Password", "station.example:8080", "before", "******",
                            "[ ] Don't ask again this session", "<[OK]>", "< Cancel >"}) {
    EXPECT_NE(screen.find(shown), std::string::npos) << shown << " is missing from:\n" << screen;
  }
  EXPECT_EQ(screen.find("secret"), std::string::npos) << "the password is shown in clear";

  // From OK, the first control: Cancel, the host, the user; typing replaces
  // the user; Enter presses OK.
  pane.keys("Tab Tab Tab 'operator' Enter");
  EXPECT_EQ(outcome(), "result=1 host=station.example:8080 user=operator password=secret\n");
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, tunnelKey.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  char user[32];
  DWORD length = sizeof user;
  EXPECT_EQ(RegQueryValueExA(key, "UserName", nullptr, nullptr, (BYTE*)user, &length), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_STREQ(user, "operator");
}

TEST_F(TerminalLogon, EscCancels) {
  Pane pane(command());
  ASSERT_TRUE(pane.waitFor("Quenmar Serial Tunneling Logon")) << pane.screen();
  pane.keys("Tab Tab Tab 'changed' Escape");
  EXPECT_EQ(outcome(), "result=0 host=station.example:8080 user=before password=secret\n");
}

}  // namespace
