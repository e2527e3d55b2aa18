// The LON tunnel's framing, paths and connection handling, with a stand-in
// for the LON driver's service device and the station simulator in LON-frame
// mode over loopback TCP.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "fakebrox.h"
#include "password.h"
#include "support.h"

namespace {

using namespace tunneltest;

std::string frame(const std::string& data) { return std::string(1, (char)data.size()) + data; }

struct LonTunnel : testing::Test {
  platformtest::TemporaryRegistry registry;
  ScriptedBoxes boxes;
  ConsoleCapture console;
  station::Station* station = nullptr;
  TunnelData data;

  virtual station::AfterAnswer peer() const { return station::AfterAnswer::Hold; }

  void SetUp() override {
    station::Config config;
    config.users = {{"lon", "pw"}};
    config.lonFrames = true;
    config.after = peer();
    station = station::start(config);
    ASSERT_NE(station, nullptr);
    setText("HostAddress", station::address(station));
    setText("UserName", "lon");
    char encoded[128];
    encodePassword("pw", 2, encoded, sizeof encoded);
    setText("Password", encoded);
    kmodel::boot();
    ASSERT_EQ(fakebrox::load(), STATUS_SUCCESS);
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &wsa), 0);
    std::memset(&data, 0, sizeof data);
    ASSERT_EQ(broxStart(&data), 1);
  }

  void TearDown() override {
    broxStop(&data);
    for (HANDLE h : {data.openEvent, data.readEvent, data.writeEvent, data.controlEvent}) CloseHandle(h);
    WSACleanup();
    kmodel::shutdown();
    station::stop(station);
  }

  void connect() {
    ASSERT_EQ(fakebrox::applicationOpens(), 1);
    ASSERT_TRUE(station::waitForOpenTunnels(station, 1));
  }
};

TEST_F(LonTunnel, EachDeviceReadGoesOutAsOneFrameOfItsExactLength) {
  connect();
  const std::string five = "\xb0\xb1\xb2\xb3\xb4";
  fakebrox::applicationWrites(five);
  EXPECT_EQ(station::waitForTunnelBytes(station, 6), "\x05" + five);

  // A device read asks for at most 255 bytes, so a longer message goes out
  // as frames of 255 and the rest, each with its own length.
  const std::string long300(300, 'L');
  fakebrox::applicationWrites(long300);
  auto frames = station::waitForFrames(station, 3);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1], std::string(255, 'L'));
  EXPECT_EQ(frames[2], std::string(45, 'L'));
}

TEST_F(LonTunnel, StationFramesBecomeOneDeviceWriteEachIncludingEmptyOnes) {
  connect();
  ASSERT_TRUE(station::sendToTunnel(station, std::string("\x03" "ABC" "\x00", 5)));
  ASSERT_TRUE(fakebrox::waitForServiceWrites(2));
  EXPECT_EQ(fakebrox::serviceWrites(), (std::vector<std::string>{"ABC", ""}));
}

TEST_F(LonTunnel, AFrameSplitOverSeveralReceivesIsWrittenOnlyWhenComplete) {
  connect();
  const std::string bytes = frame("WXYZ");
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    ASSERT_TRUE(station::sendToTunnel(station, bytes.substr(i, 1)));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_TRUE(fakebrox::serviceWrites().empty());
  ASSERT_TRUE(station::sendToTunnel(station, bytes.substr(bytes.size() - 1)));
  ASSERT_TRUE(fakebrox::waitForServiceWrites(1));
  EXPECT_EQ(fakebrox::serviceWrites(), (std::vector<std::string>{"WXYZ"}));
}

TEST_F(LonTunnel, TheStationIndexNamesTheTunnelPathButNotTheKeepAlivePath) {
  setDword("BroxId", 2);
  connect();
  auto gets = station::waitForRequests(station, "GET", 1);
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].text.substr(0, gets[0].text.find('\r')), "GET /broxcomm2/brox HTTP/1.0");
  EXPECT_EQ(gets[0].credentials, "lon:pw");
  auto posts = station::waitForRequests(station, "POST", 1);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].text.substr(0, posts[0].text.find('\r')), "POST /broxcomm0/brox0 HTTP/1.0");
  EXPECT_EQ(posts[0].credentials, "lon:pw");
}

TEST_F(LonTunnel, ClosingThePortEndsTheConnectionWithWriteClosed) {
  connect();
  fakebrox::applicationCloses();
  EXPECT_TRUE(station::waitForOpenTunnels(station, 0));
  EXPECT_TRUE(eventually([] { return fakebrox::writeClosedCount() == 1; }));
  EXPECT_TRUE(console.waitFor(" in writeThread - stop the read thread\n"));
  // The next open is a new connection.
  connect();
  EXPECT_EQ(station::tunnelsOpened(station), 2u);
}

TEST_F(LonTunnel, AFailedConnectionShowsTheLonBoxAndCancelGivesUp) {
  station::Config config;
  config.tunnelStatus = 403;
  station::Station* refusing = station::start(config);
  setText("HostAddress", station::address(refusing));
  boxes.script({IDCANCEL});
  EXPECT_EQ(fakebrox::applicationOpens(), 0);
  auto shown = boxes.boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Service unavailable.\nService disabled in remote station.");
  EXPECT_EQ(shown[0].caption, "Quenmar Lon Tunneling");
  EXPECT_EQ(shown[0].style, 0x1015u);

  // Retry, with the settings mended meanwhile, connects.
  boxes.script({IDRETRY});
  boxes.onShow = [this](const Box&) { setText("HostAddress", station::address(station)); };
  EXPECT_EQ(fakebrox::applicationOpens(), 1);
  EXPECT_EQ(boxes.boxes().size(), 2u);
  station::stop(refusing);
}

struct LonEcho : LonTunnel {
  station::AfterAnswer peer() const override { return station::AfterAnswer::Echo; }
};

TEST_F(LonEcho, EveryMessageSizeComesBackAsExactlyOneDeviceWriteInOrder) {
  connect();
  std::vector<std::string> sent;
  for (int size = 1; size <= 255; ++size) {
    std::string message(size, '\0');
    for (int i = 0; i < size; ++i) message[i] = (char)(size * 7 + i);
    sent.push_back(message);
    fakebrox::applicationWrites(message);
  }
  ASSERT_TRUE(fakebrox::waitForServiceWrites(sent.size(), 10000));
  EXPECT_EQ(fakebrox::serviceWrites(), sent);
  EXPECT_EQ(station::receivedFrames(station), sent);
}

}  // namespace
