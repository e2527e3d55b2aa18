// The settings applet as the control panel meets it: the library loaded,
// CPlApplet sent its messages, the main dialog driven through its tabs and
// pages as a user would, and the registry checked afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../platform/support.h"
#include "model/usermodel.h"
#include "password.h"
#include "registry.h"
#include "win32api.h"

namespace {

using namespace applettest;
using platformtest::TemporaryRegistry;
using usermodel::ControlView;
using usermodel::LiveDialog;

// Control ids of the pages.
enum {
  // The ids are the numbers the step strings below name, as in "set 1006 to …" or "pick entry 2 of
  // 1000". The serial page holds 1000 and 1005 to 1008; the LON page holds 1002, 1003 and 1009 to
  // 1012.
  comPort = 1000, serialSilent = 1005, serialHost = 1006, serialUser = 1007, serialPassword = 1008,
  lonPort = 1003, timeoutText = 1002, lonSilent = 1009, lonHost = 1010, lonUser = 1011, lonPassword = 1012,
};

// Encodes with the applet's own encodePassword into a 128-byte buffer. Expected registry values
// are then compared against the same encoding the applet writes, not against a copied byte string.
std::string encoded(const char* plain) {
  char text[128];
  encodePassword(plain, (int)strlen(plain), text, sizeof text);
  return text;
}

// What the dialog shows now (the current page's controls included).
struct Shown {
  // Copied once at construction, so a step run afterwards is not reflected. That is why each test
  // builds a new Shown (lon, back, again) after running steps.
  std::vector<ControlView> controls;
  explicit Shown(const LiveDialog* d) : controls(usermodel::dialogControls(d)) {}
  const ControlView* find(int id) const {
    for (const auto& c : controls) {
      // The tab control is skipped even when its id matches, so find only ever returns a page
      // control. The first match wins, and nullptr means the id is not shown now.
      if (c.id == id && c.kind != "tabs") return &c;
    }
    return nullptr;
  }
  // A missing control gives the marker text instead of a null dereference, so an EXPECT_EQ on
  // text() fails with a readable value.
  std::string text(int id) const { return find(id) != nullptr ? find(id)->text : "<no control>"; }
  const ControlView* tabs() const {
    for (const auto& c : controls) {
      if (c.kind == "tabs") return &c;
    }
    return nullptr;
  }
  // "serial", "lon", or "none": which page lies in the tab control.
  std::string page() const {
    // The page is told apart only by whether its port list is present. "both" means both lists are
    // shown at once.
    bool serial = find(comPort) != nullptr, lon = find(lonPort) != nullptr;
    if (serial && lon) return "both";
    return serial ? "serial" : lon ? "lon" : "none";
  }
};

// A message box the applet showed, with what the dialog showed behind it.
struct Box {
  std::string text, caption;
  UINT style = 0;
  // Keeps "?" and tab -2 when the box came while no dialog was up. Tab is -1 when a dialog was up
  // but had no tab control.
  std::string page;
  int tab = -2;
};

// The library loaded as the control panel loads it.
struct Applet : testing::Test {
  TemporaryRegistry registry;
  HMODULE module = nullptr;
  APPLET_PROC entry = nullptr;
  std::vector<Box> boxes;

  void SetUp() override {
    module = LoadLibraryA(QATCONFIG_LIBRARY);
    ASSERT_NE(module, nullptr) << QATCONFIG_LIBRARY;
    // GetProcAddress's result is cast through a plain function pointer type before becoming
    // APPLET_PROC, instead of converting directly between the two function pointer types.
    entry = reinterpret_cast<APPLET_PROC>(reinterpret_cast<void (*)()>(GetProcAddress(module, "CPlApplet")));
    ASSERT_NE(entry, nullptr);
    // CPL_INIT must answer exactly 1 before any other message is sent. An ASSERT in SetUp ends the
    // test there when it does not.
    ASSERT_EQ(entry(nullptr, CPL_INIT, 0, 0), 1);
  }
  void TearDown() override {
    // Both answerers are cleared first, so no hook still refers to a finished test's lambdas.
    // CPL_EXIT and FreeLibrary run only for what SetUp got, because its ASSERTs can stop it
    // halfway.
    usermodel::setDialogAnswerer(nullptr);
    usermodel::setMessageBoxAnswerer(nullptr);
    if (entry != nullptr) entry(nullptr, CPL_EXIT, 0, 0);
    if (module != nullptr) FreeLibrary(module);
  }

  // Opens the applet; `user` acts on the main dialog while it is up. A
  // dialog left up is cancelled, as closing its window would.
  void open(const std::function<void(LiveDialog*)>& user) {
    // Non-null only while the dialog answerer is running `user`. This lets the message box
    // answerer see whether a dialog is up.
    LiveDialog* live = nullptr;
    // Every box is answered IDOK and recorded with the page and tab shown at that moment. This is
    // how a test can prove the LON page came to the front before the box.
    usermodel::setMessageBoxAnswerer([&](const std::string& text, const std::string& caption, UINT style) {
      Box b{text, caption, style, "?", -2};
      if (live != nullptr) {
        Shown now(live);
        b.page = now.page();
        b.tab = now.tabs() != nullptr ? now.tabs()->selection : -1;
      }
      boxes.push_back(b);
      return IDOK;
    });
    // These lambdas capture `live`, `user` and `boxes` by reference. They are cleared before open
    // returns, so they never outlive those locals.
    usermodel::setDialogAnswerer([&](LiveDialog* d) {
      live = d;
      user(d);
      live = nullptr;
    });
    // CPL_DBLCLK shows the main dialog, and `user` runs inside this call. When it returns the
    // dialog is gone, so the registry can be checked right after open.
    EXPECT_EQ(entry(nullptr, CPL_DBLCLK, 0, 0), 0);
    usermodel::setDialogAnswerer(nullptr);
    usermodel::setMessageBoxAnswerer(nullptr);
  }
};

void run(LiveDialog* d, const std::vector<std::string>& steps) {
  std::string problem;
  // EXPECT rather than ASSERT: a failed step is reported with the first problem text, and the test
  // goes on.
  EXPECT_TRUE(usermodel::runDialogSteps(d, steps, &problem)) << problem;
}

TEST_F(Applet, AnswersTheControlPanelsMessagesAndHoldsItsResources) {
  EXPECT_EQ(entry(nullptr, CPL_GETCOUNT, 0, 0), 1);
  CPLINFO info;
  // Filling every byte with 0xAB means a CPLINFO field the applet leaves unwritten cannot match
  // the expected values by chance.
  memset(&info, 0xAB, sizeof info);
  EXPECT_EQ(entry(nullptr, CPL_INQUIRE, 0, (LPARAM)&info), 1);
  EXPECT_EQ(info.idIcon, 103);
  EXPECT_EQ(info.idName, 2);
  EXPECT_EQ(info.idInfo, 1);
  EXPECT_EQ(info.lData, 0);
  // 99 is not a control panel message. It and the listed messages must each answer 0.
  for (int message : {CPL_SELECT, CPL_STOP, CPL_NEWINQUIRE, 99}) EXPECT_EQ(entry(nullptr, (UINT)message, 0, 0), 0);

  char text[64];
  ASSERT_GT(LoadStringA(module, 1, text, sizeof text), 0);
  EXPECT_STREQ(text, "Quenmar Application Tunneling");
  ASSERT_GT(LoadStringA(module, 2, text, sizeof text), 0);
  EXPECT_STREQ(text, "Quenmar App Tunneling");

  // Icon group 103: one 32 x 32 image of 16 colours.
  HRSRC group = FindResourceA(module, MAKEINTRESOURCEA(103), RT_GROUP_ICON);
  ASSERT_NE(group, nullptr);
  const BYTE* dir = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
  // A group icon directory is a 6-byte header followed by 14-byte entries. At least one entry must
  // exist before bytes 4 to 8 are read.
  ASSERT_GE(SizeofResource(module, group), 6u + 14u);
  // Bytes 4 and 5 are the image count, least significant byte first. Width, height and colour
  // count then open the first entry at byte 6.
  EXPECT_EQ(dir[4] | dir[5] << 8, 1);           // one image
  EXPECT_EQ(dir[6], 32);                        // width
  EXPECT_EQ(dir[7], 32);                        // height
  EXPECT_EQ(dir[8], 16);                        // colours
}

TEST_F(Applet, WithNeitherKeyTheTabsAreEmptyAndOkWritesNothing) {
  int cx = 0, cy = 0;
  std::string caption;
  open([&](LiveDialog* d) {
    caption = usermodel::dialogCaption(d);
    usermodel::dialogSize(d, &cx, &cy);
    Shown s(d);
    ASSERT_NE(s.tabs(), nullptr);
    // With neither tunnel key the tab control has no items and no page. OK (button 1) still ends
    // the dialog and must create no key.
    EXPECT_TRUE(s.tabs()->items.empty());
    EXPECT_EQ(s.page(), "none");
    run(d, {"press 1"});
    EXPECT_TRUE(usermodel::dialogEnded(d));
  });
  EXPECT_EQ(caption, "Quenmar Application Tunnelling");
  EXPECT_EQ(cx, 170);
  EXPECT_EQ(cy, 173);
  EXPECT_FALSE(keyExists(serialKey));
  EXPECT_FALSE(keyExists(lonKey));
  EXPECT_FALSE(keyExists("Software\\LonWorks"));
}

TEST_F(Applet, OnlyTheLonKeyGivesOneLonTabShownFirst) {
  createKey(lonKey);
  open([&](LiveDialog* d) {
    Shown s(d);
    ASSERT_NE(s.tabs(), nullptr);
    // With only the LON key there is one tab, at index 0. LON6 is preselected as index 5, out of
    // the eight entries LON1 to LON8.
    EXPECT_EQ(s.tabs()->items, std::vector<std::string>({"LON"}));
    EXPECT_EQ(s.tabs()->selection, 0);
    EXPECT_EQ(s.page(), "lon");
    EXPECT_EQ(s.text(timeoutText), "5");                // LonTimeout absent
    EXPECT_EQ(s.find(lonPort)->selection, 5);           // LON6 when none is stored
    EXPECT_EQ(s.find(lonPort)->items.size(), 8u);
    EXPECT_EQ(s.find(lonPort)->items[7], "LON8");
    run(d, {"press 1"});
  });
  EXPECT_FALSE(keyExists(serialKey));
  EXPECT_EQ(stored(lonKey, "LonTimeout"), "5");
  EXPECT_EQ(stored(lonKey, "LonPortName"), "LON6");
  EXPECT_EQ(stored(lonKey, "SilentMode"), "0");
  // Saving a LON port also writes a device entry for it under Software\LonWorks\DeviceDrivers,
  // holding the "\\.\LONn.0" form of the name.
  EXPECT_EQ(stored("Software\\LonWorks\\DeviceDrivers\\LON6", "device name"), "\\\\.\\LON6.0");
}

TEST_F(Applet, EditsSurviveTabSwitchesAndOkWritesEveryValueOfBothTunnels) {
  setText(serialKey, "ComPortName", "COM12");
  setText(serialKey, "HostAddress", "10.0.0.1");
  setText(serialKey, "Password", encoded("old"));
  setNumber(serialKey, "SilentMode", 1);
  setText(lonKey, "LonPortName", "LON3");
  setNumber(lonKey, "LonTimeout", 700);
  open([&](LiveDialog* d) {
    Shown s(d);
    ASSERT_NE(s.tabs(), nullptr);
    EXPECT_EQ(s.tabs()->items, std::vector<std::string>({"Serial", "LON"}));
    EXPECT_EQ(s.page(), "serial");
    EXPECT_EQ(s.find(comPort)->items.size(), 32u);
    // COMn sits at index n-1 of the 32 entries, so COM12 is index 11. The "pick entry 2 of 1000"
    // below therefore saves COM3, and "pick entry 1 of 1003" saves LON2.
    EXPECT_EQ(s.find(comPort)->selection, 11);  // COM12
    EXPECT_TRUE(s.find(serialSilent)->checked);
    EXPECT_EQ(s.text(serialHost), "10.0.0.1");
    EXPECT_EQ(s.text(serialPassword), "old");
    EXPECT_TRUE(s.find(serialPassword)->password);

    // "tick 1005" toggles the stored SilentMode of 1 to unchecked, which is why "0" is expected
    // after saving.
    run(d, {"set 1006 to station.example:8080", "set 1007 to operator", "set 1008 to s3cret", "tick 1005",
            "pick entry 2 of 1000", "pick tab 1"});
    Shown lon(d);
    EXPECT_EQ(lon.page(), "lon");
    EXPECT_EQ(lon.find(lonPort)->selection, 2);  // LON3
    EXPECT_EQ(lon.text(timeoutText), "700");
    run(d, {"set 1002 to 1500", "set 1010 to 192.168.1.9", "set 1011 to lonuser", "set 1012 to lonpass",
            "tick 1009", "pick entry 1 of 1003", "pick tab 0"});
    Shown back(d);
    EXPECT_EQ(back.page(), "serial");
    EXPECT_EQ(back.text(serialHost), "station.example:8080");
    EXPECT_EQ(back.text(serialUser), "operator");
    EXPECT_EQ(back.text(serialPassword), "s3cret");
    EXPECT_FALSE(back.find(serialSilent)->checked);
    EXPECT_EQ(back.find(comPort)->selection, 2);
    run(d, {"pick tab 1"});
    Shown again(d);
    EXPECT_EQ(again.text(timeoutText), "1500");
    EXPECT_EQ(again.text(lonHost), "192.168.1.9");
    EXPECT_TRUE(again.find(lonSilent)->checked);
    // Returning to the serial page before OK shows that saving writes the LON page's edits without
    // that page being in front. An empty `boxes` shows nothing was refused.
    run(d, {"pick tab 0", "press 1"});
    EXPECT_TRUE(usermodel::dialogEnded(d));
  });
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(stored(serialKey, "ComPortName"), "COM3");
  EXPECT_EQ(stored(serialKey, "HostAddress"), "station.example:8080");
  EXPECT_EQ(stored(serialKey, "UserName"), "operator");
  EXPECT_EQ(stored(serialKey, "Password"), encoded("s3cret"));
  EXPECT_EQ(stored(serialKey, "SilentMode"), "0");
  EXPECT_EQ(stored(lonKey, "LonPortName"), "LON2");
  EXPECT_EQ(stored(lonKey, "LonTimeout"), "1500");
  EXPECT_EQ(stored(lonKey, "HostAddress"), "192.168.1.9");
  EXPECT_EQ(stored(lonKey, "UserName"), "lonuser");
  EXPECT_EQ(stored(lonKey, "Password"), encoded("lonpass"));
  EXPECT_EQ(stored(lonKey, "SilentMode"), "1");
  EXPECT_EQ(stored("Software\\LonWorks\\DeviceDrivers\\LON2", "device name"), "\\\\.\\LON2.0");
}

TEST_F(Applet, CancelAfterEditsWritesNothing) {
  setText(serialKey, "HostAddress", "10.0.0.1");
  createKey(lonKey);
  open([&](LiveDialog* d) {
    // Button 2 is Cancel. Edits on both pages are dropped: the stored host stays, and no value or
    // LonWorks key appears.
    run(d, {"set 1006 to elsewhere", "pick tab 1", "set 1002 to 99", "set 1010 to elsewhere", "press 2"});
    EXPECT_TRUE(usermodel::dialogEnded(d));
  });
  EXPECT_EQ(stored(serialKey, "HostAddress"), "10.0.0.1");
  for (const char* name : {"ComPortName", "UserName", "Password", "SilentMode"}) {
    EXPECT_EQ(stored(serialKey, name), "<none>") << name;
  }
  for (const char* name : {"LonPortName", "HostAddress", "LonTimeout", "Password"}) {
    EXPECT_EQ(stored(lonKey, name), "<none>") << name;
  }
  EXPECT_FALSE(keyExists("Software\\LonWorks"));
}

// An invalid timeout while the serial page is shown: the serial settings are
// written, the dialog turns to the LON page, then the message; nothing of
// the LON tunnel is written and the dialog stays open.
TEST_F(Applet, AnInvalidTimeoutIsRefusedOnTheLonPageAfterTheSerialSettingsAreSaved) {
  // The refused texts are zero, a negative, a unit suffix, an inner space, empty, only blanks,
  // 2^32, and a number beyond 64 bits.
  for (const char* text : {"0", "-5", "25ms", "2 50", "", "   ", "4294967296", "99999999999999999999"}) {
    SCOPED_TRACE(std::string("timeout \"") + text + "\"");
    TemporaryRegistry fresh;
    setNumber(lonKey, "LonTimeout", 40);
    createKey(serialKey);
    // The fixture lives across iterations, so boxes gathered by earlier cases are dropped before
    // the size check below.
    boxes.clear();
    bool endedAfterOk = true;
    std::string shownAfterRefusal;
    open([&](LiveDialog* d) {
      // An empty text cannot be typed with "set", so the empty case clears the edit control
      // instead.
      run(d, {"set 1006 to serial.host", "pick tab 1", *text != '\0' ? std::string("set 1002 to ") + text : std::string("clear 1002"), "set 1010 to lon.host",
              "pick tab 0", "press 1"});
      // After the refused OK the dialog is still up. The final Cancel closes it, so open returns.
      endedAfterOk = usermodel::dialogEnded(d);
      Shown s(d);
      shownAfterRefusal = s.page();
      run(d, {"press 2"});
    });
    EXPECT_FALSE(endedAfterOk);
    EXPECT_EQ(shownAfterRefusal, "lon");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Invalid value for timeout.");
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].style, (UINT)(MB_ICONERROR | MB_OK));
    EXPECT_EQ(boxes[0].page, "lon");  // the LON page came to the front before the box
    EXPECT_EQ(boxes[0].tab, 1);
    EXPECT_EQ(stored(serialKey, "HostAddress"), "serial.host");
    // The refused value leaves the stored 40 untouched, even though the serial settings of the
    // same OK were written.
    EXPECT_EQ(stored(lonKey, "LonTimeout"), "40");
    EXPECT_EQ(stored(lonKey, "HostAddress"), "<none>");
    EXPECT_FALSE(keyExists("Software\\LonWorks"));
  }
}

TEST_F(Applet, ATimeoutRefusedOnItsOwnPageCanBeMendedAndSaved) {
  createKey(lonKey);
  open([&](LiveDialog* d) {
    // The inner space is refused while the LON page is already in front. The corrected text then
    // saves, with exactly one box over both presses.
    run(d, {"set 1002 to 2 50", "press 1"});
    EXPECT_FALSE(usermodel::dialogEnded(d));
    EXPECT_EQ(Shown(d).page(), "lon");
    run(d, {"set 1002 to 250", "press 1"});
    EXPECT_TRUE(usermodel::dialogEnded(d));
  });
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(stored(lonKey, "LonTimeout"), "250");
}

TEST_F(Applet, ATimeoutWithSpacesAroundIsStoredTrimmedAndShownSoOnReopening) {
  createKey(lonKey);
  // Spaces around the number are trimmed before it is stored. The reopening shows the stored
  // "250", not the typed text.
  open([&](LiveDialog* d) { run(d, {"set 1002 to   250  ", "press 1"}); });
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(stored(lonKey, "LonTimeout"), "250");
  std::string shown;
  open([&](LiveDialog* d) {
    shown = Shown(d).text(timeoutText);
    run(d, {"press 2"});
  });
  EXPECT_EQ(shown, "250");
}

// Names beyond the list (COM40, LON9) select -1 and are saved empty. A missing or empty name and
// COM0 fall back to index 5. The device path form is read by its number, so COM07 selects index 6
// and saves as "COM7".
TEST_F(Applet, PortNamesArePreselectedByTheirNumber) {
  struct Case {
    const char* storedName;  // nullptr: none stored
    int selection;
    const char* savedName;
  };
  struct Tunnel {
    const char* key;
    const char* valueName;
    int list;
    std::vector<Case> cases;
  } tunnels[] = {
      {serialKey, "ComPortName", comPort,
       {{"COM12", 11, "COM12"}, {nullptr, 5, "COM6"}, {"COM40", -1, ""}, {"", 5, "COM6"}, {"COM0", 5, "COM6"},
        {"\\\\.\\COM07", 6, "COM7"}}},
      {lonKey, "LonPortName", lonPort, {{"LON3", 2, "LON3"}, {nullptr, 5, "LON6"}, {"LON9", -1, ""}}},
  };
  for (const Tunnel& t : tunnels) {
    for (const Case& c : t.cases) {
      SCOPED_TRACE(std::string(t.valueName) + " " + (c.storedName != nullptr ? c.storedName : "(none)"));
      TemporaryRegistry fresh;
      createKey(t.key);
      if (c.storedName != nullptr) setText(t.key, t.valueName, c.storedName);
      // -2 differs from every expected selection, including -1, so a dialog that never came up
      // shows as a mismatch.
      int selection = -2;
      open([&](LiveDialog* d) {
        selection = Shown(d).find(t.list)->selection;
        run(d, {"press 1"});
      });
      EXPECT_EQ(selection, c.selection);
      EXPECT_EQ(stored(t.key, t.valueName), c.savedName);
    }
  }
}

TEST_F(Applet, WithNoLonPortChosenNoDeviceEntryIsWritten) {
  setText(lonKey, "LonPortName", "LON9");
  open([&](LiveDialog* d) { run(d, {"press 1"}); });
  // No port chosen stores an empty name, and no DeviceDrivers key is created at all.
  EXPECT_EQ(stored(lonKey, "LonPortName"), "");
  EXPECT_FALSE(keyExists("Software\\LonWorks\\DeviceDrivers"));
}

TEST_F(Applet, AnEmptyPasswordIsStoredAsTheSentinelsEncodingAndReloadsEmpty) {
  // The serial key has no Password, yet OK writes the empty password's encoding there too. The LON
  // page's password is cleared by hand.
  createKey(serialKey);
  setText(lonKey, "Password", encoded("was set"));
  open([&](LiveDialog* d) { run(d, {"pick tab 1", "clear 1012", "press 1"}); });
  EXPECT_EQ(stored(serialKey, "Password"), encoded(""));
  EXPECT_EQ(stored(lonKey, "Password"), encoded(""));
  // The empty password's encoding equals the encoding of this fixed text. The reopening checks
  // that this stored form loads back as an empty field.
  EXPECT_EQ(encoded(""), encoded("cbzfznl"));
  std::string serialShown, lonShown;
  open([&](LiveDialog* d) {
    serialShown = Shown(d).text(serialPassword);
    run(d, {"pick tab 1"});
    lonShown = Shown(d).text(lonPassword);
    run(d, {"press 2"});
  });
  EXPECT_EQ(serialShown, "");
  EXPECT_EQ(lonShown, "");
}

// Each opening finds the tunnels afresh: a key removed since the last
// opening loses its tab, and the remaining tab shows its own page.
TEST_F(Applet, EachOpeningReloadsAndFindsTheTunnelsAfresh) {
  createKey(serialKey);
  setText(lonKey, "HostAddress", "first");
  open([&](LiveDialog* d) { run(d, {"press 2"}); });
  // The serial key is removed straight from the registry between the two openings, so the applet
  // must not keep its earlier findings.
  ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, serialKey), ERROR_SUCCESS);
  setText(lonKey, "HostAddress", "second");
  std::vector<std::string> tabs;
  std::string page, host;
  open([&](LiveDialog* d) {
    Shown s(d);
    tabs = s.tabs()->items;
    page = s.page();
    host = s.text(lonHost);
    run(d, {"press 1"});
  });
  EXPECT_EQ(tabs, std::vector<std::string>({"LON"}));
  EXPECT_EQ(page, "lon");
  EXPECT_EQ(host, "second");
  EXPECT_FALSE(keyExists(serialKey));
}

}  // namespace
