// The LON tunnel's credentials: the connection list "broxConfig.txt" and its
// select dialog, then the logon dialog with the station index, the force
// flag on Retry, and silent mode.
#include <gtest/gtest.h>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "lon_fixture.h"
#include "resource.h"

namespace {

using namespace lontest;

std::string encode(const std::string& plain) {
  char encoded[128];
  encodePassword(plain.c_str(), (int)plain.size(), encoded, sizeof encoded);
  return encoded;
}

DWORD storedDword(const char* name) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, tunnelKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0xFFFFFFFF;
  DWORD value = 0xFFFFFFFF, length = 4;
  RegQueryValueExA(key, name, nullptr, nullptr, (BYTE*)&value, &length);
  RegCloseKey(key);
  return value;
}

// Runs in a directory of its own, where the service finds the list.
struct LonLogon : LonEndToEnd {
  std::string directory;
  std::string saved;

  void SetUp() override {
    char cwd[PATH_MAX];
    saved = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
    char pattern[] = "/tmp/lon-logon-XXXXXX";
    directory = mkdtemp(pattern);
    ASSERT_EQ(chdir(directory.c_str()), 0);
    LonEndToEnd::SetUp();
  }
  void TearDown() override {
    LonEndToEnd::TearDown();
    EXPECT_EQ(chdir(saved.c_str()), 0);
    unlink(listPath().c_str());
    rmdir(directory.c_str());
  }
  std::string listPath() const { return directory + "/broxConfig.txt"; }
  void writeList(const std::string& text) { std::ofstream(listPath(), std::ios::binary) << text; }
  std::string listText() const {
    std::ifstream in(listPath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string entry(const std::string& name, const std::string& host, const std::string& user,
                    const std::string& password, int id) {
    return name + ",host=" + host + ",user=" + user + ",pass=" + encode(password) + ",id=" + std::to_string(id);
  }
  std::string openedPath() {
    auto gets = station::waitForRequests(station, "GET", 1);
    return gets.empty() ? "" : gets.back().path;
  }
};

TEST_F(LonLogon, TheListsEntryDecidesWhereAndAsWhomTheTunnelConnects) {
  const std::string list = entry("a", station::address(station), "lon", "pw", 1) + "\r\n" +
                           entry("b", "10.0.0.9:80", "other", "x", 3) + "\r\n";
  writeList(list);
  dialogs.script({{"press 1"}});
  HANDLE port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  CloseHandle(port);
  auto shown = dialogs.dialogs();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].resourceId, IDD_SELECT);
  EXPECT_EQ(shown[0].caption, "Quenmar Lon Tunnel Select");
  EXPECT_EQ(shown[0].control(IDC_CONNECTION)->items, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(shown[0].control(IDC_CONNECTION)->selection, 0);
  EXPECT_EQ(shown[0].text(IDC_PASSWORD), "pw");  // decoded
  EXPECT_TRUE(shown[0].topmost);
  EXPECT_EQ(openedPath(), "/broxcomm1/brox");
  EXPECT_EQ(station::requestLog(station).back().credentials, "lon:pw");
  EXPECT_EQ(listText(), list);  // OK without a change leaves the file as it was
}

TEST_F(LonLogon, AChangedPasswordRewritesTheListWithLineFeedsOnly) {
  writeList("x,host=h,user=u,pass=" + encode("old") + ",id=2,extra=1\r\n\r\n" +
            entry("a", station::address(station), "lon", "before", 1) + "\r\n");
  dialogs.script({{"pick entry 1 of 1008", "set 1002 to pw", "press 1"}});
  HANDLE port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  CloseHandle(port);
  EXPECT_EQ(listText(), "x,host=h,user=u,pass=" + encode("old") + ",id=2,extra=1\n" +
                            "a,host=" + station::address(station) + ",user=lon,pass=" + encode("pw") + ",id=1\n");
  EXPECT_EQ(station::requestLog(station).back().credentials, "lon:pw");
  // The chosen entry is remembered for the next time.
  dialogs.script({{"press 2"}, {"press 2"}});
  EXPECT_EQ(openPort(), INVALID_HANDLE_VALUE);
  auto shown = dialogs.dialogs();
  ASSERT_EQ(shown.size(), 3u);  // the select dialog, then (cancelled) the logon dialog
  EXPECT_EQ(shown[1].control(IDC_CONNECTION)->selection, 1);
  EXPECT_EQ(shown[2].resourceId, IDD_LOGON);
}

TEST_F(LonLogon, ChoosingAnotherEntryDiscardsTheTypedPassword) {
  writeList(entry("a", station::address(station), "lon", "pw", 1) + "\n" +
            entry("b", station::address(station), "lon", "second", 2) + "\n");
  const std::string before = listText();
  dialogs.script({{"set 1002 to typed", "pick entry 1 of 1008", "pick entry 0 of 1008", "press 1"}});
  HANDLE port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  CloseHandle(port);
  EXPECT_EQ(listText(), before);  // the stored password came back: nothing to rewrite
  EXPECT_EQ(station::requestLog(station).back().credentials, "lon:pw");
}

// Fields are found by their names: a name or user that holds a key's text
// does not hide the field. A station index is one digit: 12 reads as 1.
TEST_F(LonLogon, FieldsAreFoundByNameAndTheIndexIsOneDigit) {
  station::Config config;
  config.users = {{"lonid", "pw"}};
  config.lonFrames = true;
  station::Station* other = station::start(config);
  writeList("hostess,host=" + station::address(other) + ",user=lonid,pass=" + encode("pw") + ",id=12\n");
  HANDLE port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  CloseHandle(port);
  auto gets = station::waitForRequests(other, "GET", 1);
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].path, "/broxcomm1/brox");
  EXPECT_EQ(gets[0].credentials, "lonid:pw");
  station::stop(other);

  writeList(entry("nine", station::address(station), "lon", "pw", 9) + "\n");
  port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  CloseHandle(port);
  EXPECT_EQ(openedPath(), "/broxcomm9/brox");
}

TEST_F(LonLogon, ARememberedSelectionBeyondAShorterListStartsAtTheFirstEntry) {
  writeList("a,host=x\nb,host=y\nc,host=" + station::address(station) + ",user=lon,pass=" + encode("pw") + ",id=0\n");
  dialogs.script({{"pick entry 2 of 1008", "press 1"}});
  HANDLE port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  CloseHandle(port);
  ASSERT_TRUE(station::waitForOpenTunnels(station, 0));
  writeList(entry("only", station::address(station), "lon", "pw", 0) + "\n");
  port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  CloseHandle(port);
  auto shown = dialogs.dialogs();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].control(IDC_CONNECTION)->selection, 0);
}

TEST_F(LonLogon, WithoutAListTheLogonDialogShowsTheStationIndex) {
  setDword("BroxId", 7);
  dialogs.script({{"press 1"}});
  HANDLE port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  CloseHandle(port);
  auto shown = dialogs.dialogs();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].resourceId, IDD_LOGON);
  EXPECT_EQ(shown[0].caption, "Quenmar Lon Tunneling Logon");
  EXPECT_EQ(shown[0].control(IDC_BROX_ID)->items, (std::vector<std::string>{"0", "1", "2", "3"}));
  EXPECT_EQ(shown[0].control(IDC_BROX_ID)->selection, -1);  // 7 is none of them
  EXPECT_EQ(storedDword("BroxId"), 0u);                     // OK stored 0
  EXPECT_EQ(openedPath(), "/broxcomm0/brox");

  dialogs.script({{"pick entry 3 of 1004", "press 1"}});
  port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  CloseHandle(port);
  shown = dialogs.dialogs();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].problem, "");
  EXPECT_EQ(storedDword("BroxId"), 3u);
  EXPECT_EQ(openedPath(), "/broxcomm3/brox");
}

// Silent mode skips the logon dialog, but not the list; a Retry after a
// failed connect asks in any case.
TEST_F(LonLogon, SilentModeSkipsTheLogonDialogUntilARetryForcesIt) {
  setDword("SilentMode", 1);
  HANDLE port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  CloseHandle(port);
  EXPECT_TRUE(dialogs.dialogs().empty());
  ASSERT_TRUE(station::waitForOpenTunnels(station, 0));

  writeList(entry("a", station::address(station), "lon", "pw", 2) + "\n");
  port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  CloseHandle(port);
  ASSERT_EQ(dialogs.dialogs().size(), 1u);
  EXPECT_EQ(dialogs.dialogs()[0].resourceId, IDD_SELECT);
  ASSERT_TRUE(station::waitForOpenTunnels(station, 0));
  unlink(listPath().c_str());

  std::string good = station::address(station);
  setText("HostAddress", "127.0.0.1:1");
  boxes.script({IDRETRY});
  dialogs.script({{"set 1000 to " + good, "press 1"}});
  port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  CloseHandle(port);
  auto shown = dialogs.dialogs();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].resourceId, IDD_LOGON);
}

}  // namespace
