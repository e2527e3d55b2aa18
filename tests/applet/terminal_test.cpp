// qatconfig at a terminal, as a person meets it: the control panel's part
// (the applet's name and description), the dialog with its tabs and pages
// drawn in a tmux pane, the timeout message over the dialog, Enter and Esc.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../platform/support.h"
#include "../support/tmux.h"
#include "registry.h"
#include "win32api.h"

namespace {

using namespace applettest;
using testtmux::Pane;

struct TerminalApplet : testing::Test {
  platformtest::TemporaryRegistry registry;

  void SetUp() override {
    if (!testtmux::installed()) GTEST_SKIP() << "tmux is not installed";
    setText(serialKey, "HostAddress", "10.0.0.1:8080");
    setText(lonKey, "LonPortName", "LON2");
  }
  std::string command() const {
    return std::string("env QUENMAR_REGISTRY=") + registry.path + " " + QATCONFIG_PROGRAM + "; echo EXIT=$?; sleep 60";
  }
};

TEST_F(TerminalApplet, TabsSwitchWithTheKeysAndAnInvalidTimeoutIsAnsweredOverTheDialog) {
  Pane pane(command(), 100, 40);
  ASSERT_TRUE(pane.waitFor("Quenmar Application Tunnelling")) << pane.screen();
  std::string screen = pane.screen();
  for (const char* shown : {"[ Serial ]", "  LON  ", "COM Port Name", "COM6", "10.0.0.1:8080",
                            "[ ] Silent Mode", "<[OK]>", "< Cancel >"}) {
    EXPECT_NE(screen.find(shown), std::string::npos) << shown << " is missing from:\n" << screen;
  }
  // The focus starts on the tabs: Right shows the LON page.
  pane.keys("Right");
  ASSERT_TRUE(pane.waitFor("[ LON ]")) << pane.screen();
  screen = pane.screen();
  for (const char* shown : {"LON Port Name", "LON2", "Timeout (ms)", "5"}) {
    EXPECT_NE(screen.find(shown), std::string::npos) << shown << " is missing from:\n" << screen;
  }
  EXPECT_EQ(screen.find("COM Port Name"), std::string::npos) << screen;
  // The list, then the timeout: typing replaces it.
  pane.keys("Tab Tab '2 50' Enter");
  ASSERT_TRUE(pane.waitFor("Invalid value for timeout.")) << pane.screen();
  EXPECT_NE(pane.screen().find("Error"), std::string::npos);
  EXPECT_EQ(stored(lonKey, "LonTimeout"), "<none>");
  EXPECT_EQ(stored(serialKey, "ComPortName"), "COM6");  // the serial settings were saved first
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitUntilGone("Invalid value for timeout.")) << pane.screen();
  pane.keys("BSpace BSpace BSpace BSpace '750' Enter");
  ASSERT_TRUE(pane.waitFor("EXIT=0")) << pane.screen();
  EXPECT_NE(pane.screen().find("Quenmar App Tunneling: Quenmar Application Tunneling"), std::string::npos)
      << pane.screen();
  EXPECT_EQ(stored(lonKey, "LonTimeout"), "750");
  EXPECT_EQ(stored("Software\\LonWorks\\DeviceDrivers\\LON2", "device name"), "\\\\.\\LON2.0");
}

TEST_F(TerminalApplet, EscCancelsAndWritesNothing) {
  Pane pane(command(), 100, 40);
  ASSERT_TRUE(pane.waitFor("Quenmar Application Tunnelling")) << pane.screen();
  pane.keys("Tab Tab Tab 'elsewhere' Escape");
  ASSERT_TRUE(pane.waitFor("EXIT=0")) << pane.screen();
  EXPECT_EQ(stored(serialKey, "HostAddress"), "10.0.0.1:8080");
  EXPECT_EQ(stored(serialKey, "ComPortName"), "<none>");
  EXPECT_EQ(stored(lonKey, "LonTimeout"), "<none>");
}

}  // namespace
