// The LON tunnel end to end: the real driver on the kernel model, the
// tunnel's threads, and the station simulator in LON-frame mode over
// loopback TCP, driven by an application that uses the Win32 calls on the
// LON port. Built for each flavour that carries LON messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lon_fixture.h"

namespace {

using namespace tunneltest;
using namespace lontest;

TEST_F(LonEndToEnd, EveryMessageIsOneFrameAndEveryFrameOneRead) {
  HANDLE port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  auto gets = station::waitForRequests(station, "GET", 1);
  ASSERT_EQ(gets.size(), 1u);
  char path[64];
  snprintf(path, sizeof path, flavour::tunnelPath, 2);  // the fixture's station index
  EXPECT_EQ(gets[0].text.substr(0, gets[0].text.find('\r')), std::string("GET ") + path + " HTTP/1.0");

  std::vector<std::string> sent;
  for (int size = 0; size <= 255; ++size) {
    std::string message(size, '\0');
    for (int i = 0; i < size; ++i) message[i] = (char)(size + 3 * i);
    ASSERT_TRUE(writeMessage(port, message)) << size;  // a message of 0 bytes too
    sent.push_back(message);
    EXPECT_EQ(readMessage(port), message) << size;
  }
  EXPECT_EQ(station::receivedFrames(station), sent);
  CloseHandle(port);
}

// Messages written back to back, without waiting for their echo, several
// of them in one send and one receive: each stays one frame and one read,
// in order, an empty one too.
TEST_F(LonEndToEnd, AStreamOfMessagesKeepsEveryBoundary) {
  HANDLE port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  HANDLE writing = openPort();  // the writer's own handle: its writes do not wait behind a read
  ASSERT_NE(writing, INVALID_HANDLE_VALUE);
  std::vector<std::string> sent;
  for (int i = 0; i < 3000; ++i) sent.push_back(std::string((size_t)(i * 7 % 256), (char)i));
  std::thread writer([&] {
    for (const std::string& message : sent) {
      if (!writeMessage(writing, message)) return;
    }
  });
  std::vector<std::string> echoed;
  while (echoed.size() < sent.size()) {
    std::string message = readMessage(port);
    if (message == "<no message>") break;
    echoed.push_back(message);
  }
  writer.join();
  EXPECT_TRUE(echoed == sent) << echoed.size() << " messages echoed";
  EXPECT_TRUE(station::receivedFrames(station) == sent);
  CloseHandle(writing);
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

// The station closes the tunnel: the application's reads fail at once (not
// after LonTimeout, as for a station that is only quiet), and its next open
// is a new connection.
TEST_F(LonEndToEnd, AStationThatClosesTheTunnelFailsTheApplicationUntilItCloses) {
  HANDLE port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(writeMessage(port, "ping"));
  EXPECT_EQ(readMessage(port), "ping");
  station::closeTunnels(station);
  ASSERT_TRUE(console.waitFor("connection to the station lost: the station "));
  char buffer[256];
  DWORD n = 0;
  EXPECT_FALSE(ReadFile(port, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DEV_NOT_EXIST);
  EXPECT_FALSE(writeMessage(port, "lost"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DEV_NOT_EXIST);
  CloseHandle(port);
  port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(writeMessage(port, "again"));
  EXPECT_EQ(readMessage(port), "again");
  CloseHandle(port);
  EXPECT_EQ(station::tunnelsOpened(station), 2u);
}

TEST_F(LonEndToEnd, ARefusedConnectionFailsTheOpen) {
  station::Config config = stationConfig();
  config.tunnelStatus = 503;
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
  EXPECT_EQ(shown[0].caption, flavour::caption);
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
  station::Config silent = stationConfig();
  silent.tunnelFault = station::AnswerFault::Silent;
  station::Station* stalling = station::start(silent);
  setText("HostAddress", station::address(stalling));
  boxes.script({IDCANCEL});
  EXPECT_EQ(openPort(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(boxes.boxes().size(), 1u);
  station::stop(stalling);

  station::Config deaf = stationConfig();
  deaf.after = station::AfterAnswer::Deaf;
  station::Station* notReading = station::start(deaf);
  setText("HostAddress", station::address(notReading));
  HANDLE port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  // Messages until the tunnel takes no more: each write waits for the pump.
  COMMTIMEOUTS shortWrites = {0, 0, 0, 0, 0};
  SetCommTimeouts(port, &shortWrites);
  // Once the stall limit has passed, the connection is over for it too: its
  // writes fail instead of piling up.
  const std::string message(255, 'm');
  int written = 0;
  while (written < 100000 && writeMessage(port, message)) ++written;
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DEV_NOT_EXIST);
  EXPECT_TRUE(console.waitFor("connection to the station lost: the station has taken no byte for 500 ms\n"));
  CloseHandle(port);
  EXPECT_TRUE(station::waitForOpenTunnels(notReading, 0));
  EXPECT_TRUE(console.waitFor(" in writeThread - stop the read thread\n"));
  station::stop(notReading);
  stationLimits = saved;
}

}  // namespace
