// The LON tunnel end to end: the real brox driver on the kernel model, the
// broxnet threads, and the station simulator in LON-frame mode over loopback
// TCP, driven by an application that uses the Win32 calls on the LON port.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "password.h"
#include "support.h"

namespace {

using namespace tunneltest;

const char* const portName = "\\\\.\\LON1";

HANDLE openPort() {
  return CreateFileA(portName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

bool writeMessage(HANDLE port, const std::string& message) {
  DWORD n = 0;
  return WriteFile(port, message.data(), (DWORD)message.size(), &n, nullptr) && n == message.size();
}

// One read: one message. Reads that time out (after LonTimeout) are retried.
std::string readMessage(HANDLE port) {
  char buffer[2048];
  for (int attempt = 0; attempt < 20; ++attempt) {
    DWORD n = 0;
    if (ReadFile(port, buffer, sizeof buffer, &n, nullptr) && n > 0) return std::string(buffer, n);
  }
  return "<no message>";
}

struct LonEndToEnd : testing::Test {
  platformtest::TemporaryRegistry registry;
  ScriptedBoxes boxes;
  ConsoleCapture console;
  station::Station* station = nullptr;
  TunnelData data;

  void SetUp() override {
    station::Config config;
    config.users = {{"lon", "pw"}};
    config.lonFrames = true;
    station = station::start(config);
    ASSERT_NE(station, nullptr);
    setText("ImagePath", BROX_IMAGE);
    setText("LonPortName", "LON1");
    setText("HostAddress", station::address(station));
    setText("UserName", "lon");
    char encoded[128];
    encodePassword("pw", 2, encoded, sizeof encoded);
    setText("Password", encoded);
    setDword("BroxId", 2);
    kmodel::boot();
    ASSERT_EQ(kmodel::loadDriverFromServiceKey("brox"), STATUS_SUCCESS);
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
};

TEST_F(LonEndToEnd, EveryMessageIsOneFrameAndEveryFrameOneRead) {
  HANDLE port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  auto gets = station::waitForRequests(station, "GET", 1);
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].text.substr(0, gets[0].text.find('\r')), "GET /broxcomm2/brox HTTP/1.0");

  std::vector<std::string> sent;
  for (int size = 0; size <= 255; ++size) {
    std::string message(size, '\0');
    for (int i = 0; i < size; ++i) message[i] = (char)(size + 3 * i);
    ASSERT_TRUE(writeMessage(port, message)) << size;  // a message of 0 bytes completes at once
    if (size == 0) continue;
    sent.push_back(message);
    EXPECT_EQ(readMessage(port), message) << size;
  }
  EXPECT_EQ(station::receivedFrames(station), sent);
  CloseHandle(port);
}

TEST_F(LonEndToEnd, CloseEndsTheConnectionAndAReopenMakesANewOne) {
  for (int round = 0; round < 2; ++round) {
    HANDLE port = openPort();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(writeMessage(port, "ping"));
    EXPECT_EQ(readMessage(port), "ping");
    CloseHandle(port);
    EXPECT_TRUE(station::waitForOpenTunnels(station, 0));
  }
  EXPECT_EQ(station::tunnelsOpened(station), 2u);
}

// Close and reopen at once, over and over, with a message in flight or
// none: every reopen makes a new connection, none hangs.
TEST_F(LonEndToEnd, CloseAndReopenAtOnceNeverHangs) {
  for (int round = 0; round < 1000; ++round) {
    HANDLE port = openWithin(openPort, 10000, "reopen " + std::to_string(round));
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << "round " << round;
    if (round % 3 != 2) {
      ASSERT_TRUE(writeMessage(port, "m")) << "round " << round;
    }
    if (round % 3 == 0) {
      EXPECT_EQ(readMessage(port), "m") << "round " << round;
    }
    CloseHandle(port);
  }
  EXPECT_TRUE(station::waitForOpenTunnels(station, 0));
}

TEST_F(LonEndToEnd, ARefusedConnectionFailsTheOpen) {
  station::Config config;
  config.tunnelStatus = 503;
  config.lonFrames = true;
  station::Station* busy = station::start(config);
  setText("HostAddress", station::address(busy));
  boxes.script({IDCANCEL});
  HANDLE port = openPort();
  DWORD error = GetLastError();
  EXPECT_EQ(port, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, (DWORD)ERROR_OPERATION_ABORTED);  // the LON build refuses with STATUS_CANCELLED
  auto shown = boxes.boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Service unavailable.\nAnother application already connected in remote station.");
  EXPECT_EQ(shown[0].caption, "Quenmar Lon Tunneling");
  station::stop(busy);

  // The service waits for the next open, which connects.
  setText("HostAddress", station::address(station));
  port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  CloseHandle(port);
}

// The LON build shares the bounded waits: a stalled answer refuses the open
// once its limit has passed, and a station that stops reading cannot hold
// the connection after the application's close.
TEST_F(LonEndToEnd, AStallingStationRefusesTheOpenAndCannotHoldTheConnection) {
  StationLimits saved = stationLimits;
  stationLimits.tunnelAnswerMs = 500;
  stationLimits.sendStallMs = 500;
  station::Config silent;
  silent.lonFrames = true;
  silent.tunnelFault = station::AnswerFault::Silent;
  station::Station* stalling = station::start(silent);
  setText("HostAddress", station::address(stalling));
  boxes.script({IDCANCEL});
  EXPECT_EQ(openPort(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(boxes.boxes().size(), 1u);
  station::stop(stalling);

  station::Config deaf;
  deaf.lonFrames = true;
  deaf.after = station::AfterAnswer::Deaf;
  station::Station* notReading = station::start(deaf);
  setText("HostAddress", station::address(notReading));
  HANDLE port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  // Messages until the tunnel takes no more: each write waits for the pump.
  COMMTIMEOUTS shortWrites = {0, 0, 0, 0, 0};
  SetCommTimeouts(port, &shortWrites);
  const std::string message(255, 'm');
  int written = 0;
  for (; written < 100000 && writeMessage(port, message); ++written) {
    if (console.text().find("The station has taken no byte") != std::string::npos) break;
  }
  CloseHandle(port);
  EXPECT_TRUE(station::waitForOpenTunnels(notReading, 0));
  EXPECT_TRUE(console.waitFor(" in writeThread - stop the read thread\n"));
  station::stop(notReading);
  stationLimits = saved;
}

}  // namespace
