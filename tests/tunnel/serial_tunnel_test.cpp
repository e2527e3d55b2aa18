// The serial tunnel end to end: the real dormest driver on the kernel model,
// the service's threads, and the station simulator over loopback TCP, driven
// by an application that uses the Win32 calls on the COM port.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "serial_fixture.h"

namespace {

using namespace tunneltest;
using namespace serialtest;

TEST_F(SerialTunnel, OpenIsHeldUntilTheStationAnswersThenBytesFlowBothWays) {
  HANDLE port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  // The open returned only once the tunnel was up.
  ASSERT_EQ(station::tunnelsOpened(station), 1u);
  auto gets = station::waitForRequests(station, "GET", 1);
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].text.substr(0, gets[0].text.find('\r')), "GET /dormestcomm0/dormest HTTP/1.0");
  EXPECT_EQ(gets[0].credentials, "operator:s3cret");

  expectEcho(port, "hello, station\r\n");
  EXPECT_EQ(station::receivedTunnelBytes(station), "hello, station\r\n");
  CloseHandle(port);
}

TEST_F(SerialTunnel, LargeTransfersArriveByteForByte) {
  HANDLE port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  // The writer has a handle of its own: the system serialises the requests
  // of one synchronous handle, so a read waiting for its first byte would
  // hold back the very write whose echo it waits for.
  HANDLE writing = openPort();
  ASSERT_NE(writing, INVALID_HANDLE_VALUE);
  const std::string sent = randomBytes(1 << 20, 7);
  std::atomic<bool> written{false};
  std::thread writer([&] {
    bool ok = true;
    for (size_t at = 0; at < sent.size() && ok; at += 3000) ok = writeAll(writing, sent.substr(at, 3000));
    written = ok;
  });
  std::string echoed = readUpTo(port, sent.size(), 60000);
  writer.join();
  CloseHandle(writing);
  EXPECT_TRUE(written);
  EXPECT_EQ(echoed.size(), sent.size());
  EXPECT_TRUE(echoed == sent) << "the echo differs from what was sent";
  EXPECT_TRUE(station::receivedTunnelBytes(station) == sent) << "the station received other bytes";
  CloseHandle(port);
}

// Several threads of a program writing at once, each on a handle of its
// own: the connection stays up and every byte comes back. (Writes queued
// side by side once made the driver complete one of the service's reads
// with nothing, which the service takes for the application's close: the
// connection was dropped under the program.)
TEST_F(SerialTunnel, SeveralWritingThreadsKeepTheConnectionAndEveryByteComesBack) {
  HANDLE port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  const int writers = 4, each = 2000;
  std::vector<HANDLE> handles;
  for (int w = 0; w < writers; ++w) {
    handles.push_back(openPort());
    ASSERT_NE(handles.back(), INVALID_HANDLE_VALUE);
  }
  std::atomic<int> failedWrites{0};
  std::vector<std::thread> writing;
  for (int w = 0; w < writers; ++w) {
    writing.emplace_back([&, w] {
      for (int i = 0; i < each; ++i) {
        if (!writeAll(handles[w], std::string(1, (char)('a' + w)))) ++failedWrites;
      }
    });
  }
  std::string echoed = readUpTo(port, (size_t)(writers * each), 60000);
  for (std::thread& t : writing) t.join();
  for (HANDLE h : handles) CloseHandle(h);
  EXPECT_EQ(failedWrites.load(), 0);
  EXPECT_EQ(echoed.size(), (size_t)(writers * each));
  for (int w = 0; w < writers; ++w) {
    EXPECT_EQ(std::count(echoed.begin(), echoed.end(), (char)('a' + w)), each) << "the bytes of writer " << w;
  }
  EXPECT_EQ(station::tunnelsOpened(station), 1u) << "the connection was made again";
  CloseHandle(port);
}

// The application closes the port and opens it again at once, over and
// over, while the pump is busy with its last bytes or between two device
// reads: every reopen makes a new connection, none hangs.
TEST_F(SerialTunnel, CloseAndReopenAtOnceNeverHangs) {
  for (int round = 0; round < 1000; ++round) {
    HANDLE port = openWithin(openPort, 10000, "reopen " + std::to_string(round));
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << "round " << round;
    if (round % 3 != 2) {
      ASSERT_TRUE(writeAll(port, "x")) << "round " << round;
    }
    if (round % 3 == 0) {
      EXPECT_EQ(readUpTo(port, 1), "x") << "round " << round;
    }
    CloseHandle(port);
  }
  EXPECT_TRUE(station::waitForOpenTunnels(station, 0));
}

TEST_F(SerialTunnel, CloseEndsTheConnectionAndTheNextOpenMakesANewOne) {
  HANDLE port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  expectEcho(port, "first");
  CloseHandle(port);
  EXPECT_TRUE(station::waitForOpenTunnels(station, 0));

  port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  expectEcho(port, "second");
  EXPECT_EQ(station::tunnelsOpened(station), 2u);
  CloseHandle(port);
  EXPECT_TRUE(station::waitForOpenTunnels(station, 0));
  EXPECT_TRUE(console.waitFor("in stopReadThread\n", 2));

  std::string out = console.text();
  size_t pumpEnd = out.find("\n ReadFile returned error ");
  size_t stopping = out.find(" in writeThread - stop the read thread\n");
  size_t stopRead = out.find("in stopReadThread\n");
  EXPECT_NE(pumpEnd, std::string::npos);
  EXPECT_LT(pumpEnd, stopping);
  EXPECT_LT(stopping, stopRead);
  EXPECT_NE(out.find("exit read thread\n"), std::string::npos);
}

// Each failed tunnel request: its console line, the box, WriteOpened 0 (the
// application's open fails), and the service waiting for the next open.
TEST_F(SerialTunnel, FailedConnectionsShowTheirMessageAndRefuseTheOpen) {
  struct Case {
    const char* what;
    int status;             // station answer; 0: no station at the address
    std::string host;       // overrides the station's address when set
    std::string box;
    std::string consoleLine;
    std::string malformed;  // the station's answer instead of a status line
  };
  std::vector<Case> cases = {
      {"403", 403, "", "Service unavailable.\nService disabled in remote station.", "", ""},
      {"404", 404, "", "Servlet not found.\nVerify service running in romote station.", "", ""},
      {"503", 503, "", "Service unavailable.\nAnother application already connected in remote station.", "", ""},
      {"500", 500, "", "Unknown http response 500", "", ""},
      {"malformed answer", 200, "", "Http error", "Connection failed. rc = -53\n", "garbage\r\n\r\n"},
      {"refused", 0, refusedAddress(), "Unable to connect to host.\nVerify remote station is running.",
       "Connection failed. rc = -52\n", ""},
  };
  if (httpUnknownHostIsLocal()) {
    cases.push_back(
        {"unknown host", 0, "no-such-station.invalid", "Unknown host.", "Connection failed. rc = -50\n", ""});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    station::Config config;
    config.tunnelStatus = c.status == 0 ? 200 : c.status;
    config.malformedTunnelAnswer = c.malformed;
    station::Station* failing = station::start(config);
    setText("HostAddress", c.host.empty() ? station::address(failing) : c.host);
    size_t before = boxes.boxes().size();
    boxes.script({IDCANCEL});
    HANDLE port = openPort();
    EXPECT_EQ(port, INVALID_HANDLE_VALUE);
    if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    auto shown = boxes.boxes();
    ASSERT_EQ(shown.size(), before + 1);
    EXPECT_EQ(shown.back().text, c.box);
    EXPECT_EQ(shown.back().caption, "Quenmar Serial Tunneling");
    EXPECT_EQ(shown.back().style, 0x1015u);
    if (c.status != 0) {
      EXPECT_EQ(station::openTunnels(failing), 0u);
    }
    station::stop(failing);
  }
  // After all of that the service still connects.
  setText("HostAddress", station::address(station));
  HANDLE port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  expectEcho(port, "still here");
  CloseHandle(port);

  std::string out = console.text();
  for (const Case& c : cases) {
    if (!c.consoleLine.empty()) {
      EXPECT_NE(out.find(c.consoleLine), std::string::npos) << c.consoleLine;
    }
  }
}

TEST_F(SerialTunnel, RetryConnectsAgainWithTheSettingsReadAfresh) {
  setText("HostAddress", refusedAddress());
  boxes.script({IDRETRY});
  boxes.onShow = [this](const Box&) { setText("HostAddress", station::address(station)); };
  HANDLE port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  EXPECT_EQ(boxes.boxes().size(), 1u);
  expectEcho(port, "after retry");
  CloseHandle(port);
}

TEST_F(SerialTunnel, SilentModeShowsOneOkBoxAndGivesUp) {
  setDword("SilentMode", 1);
  setText("HostAddress", refusedAddress());
  boxes.script({IDRETRY});  // an OK box cannot answer Retry; the script must not matter
  HANDLE port = openPort();
  EXPECT_EQ(port, INVALID_HANDLE_VALUE);
  auto shown = boxes.boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].style, 0x1010u);
  EXPECT_EQ(shown[0].caption, "Quenmar Serial Tunneling");
}

TEST_F(SerialTunnel, KeepAlivesGoOutEveryThreeSecondsOnTheirOwnConnections) {
  HANDLE port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  auto posts = station::waitForRequests(station, "POST", 2, 10000);
  ASSERT_EQ(posts.size(), 2u);
  for (const station::Request& r : posts) {
    EXPECT_EQ(r.text.substr(0, r.text.find('\r')), "POST /dormestcomm0/dormest0 HTTP/1.0");
    EXPECT_EQ(r.credentials, "operator:s3cret");
    EXPECT_EQ(r.status, 200);
  }
  int64_t gap = posts[1].atMs - posts[0].atMs;
  EXPECT_GE(gap, 2500);
  EXPECT_LE(gap, 6000);
  // The tunnel itself is still the one connection it was.
  EXPECT_EQ(station::tunnelsOpened(station), 1u);
  EXPECT_EQ(station::openTunnels(station), 1u);
  CloseHandle(port);
}

struct RejectedKeepAlive : SerialTunnel {
  void configure(station::Config* config) const override { config->keepAliveStatus = 401; }
};

TEST_F(RejectedKeepAlive, EndsOnlyThePingThread) {
  HANDLE port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  ASSERT_EQ(station::waitForRequests(station, "POST", 1, 5000).size(), 1u);
  // The ping thread ends on its own, the connection goes on.
  ASSERT_TRUE(console.waitFor("exit ping thread\n", 1, 20000)) << console.text();
  expectEcho(port, "data after the keep-alive failed");
  CloseHandle(port);
  EXPECT_TRUE(console.waitFor(" in writeThread - stop the read thread\n"));
  std::string out = console.text();
  size_t bad = out.find("bad ping response status = 401\n");
  size_t pingExit = out.find("exit ping thread\n");
  size_t connectionEnd = out.find(" in writeThread - stop the read thread\n");
  ASSERT_NE(bad, std::string::npos);
  EXPECT_LT(bad, pingExit);
  EXPECT_LT(pingExit, connectionEnd);
}

// The station closes the tunnel while the application still uses the port:
// the tunnel says so once, with the cause, and the application's writes and
// reads fail from then on instead of vanishing, until it closes the port;
// its next open is a new connection.
TEST_F(SerialTunnel, AStationThatClosesTheTunnelFailsTheApplicationUntilItCloses) {
  HANDLE port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  expectEcho(port, "before");
  station::closeTunnels(station);
  ASSERT_TRUE(station::waitForOpenTunnels(station, 0));
  // A write may still be taken before the tunnel has seen the close.
  DWORD error = ERROR_SUCCESS;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (error == ERROR_SUCCESS && std::chrono::steady_clock::now() < deadline) {
    DWORD n = 0;
    if (!WriteFile(port, "into the void", 13, &n, nullptr)) error = GetLastError();
  }
  EXPECT_EQ(error, (DWORD)ERROR_DEV_NOT_EXIST);
  char buffer[16];
  DWORD n = 0;
  EXPECT_FALSE(ReadFile(port, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DEV_NOT_EXIST);
  EXPECT_FALSE(WriteFile(port, "still", 5, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DEV_NOT_EXIST);
  // The cause: the close or the reset that followed it, as the tunnel met it.
  const std::string lost = "connection to the station lost: the station ";
  EXPECT_TRUE(console.waitFor(lost));
  CloseHandle(port);
  EXPECT_TRUE(console.waitFor(" in writeThread - stop the read thread\n"));
  std::string out = console.text();
  EXPECT_EQ(out.find(lost), out.rfind(lost)) << "said once";

  port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  expectEcho(port, "after");
  CloseHandle(port);
  EXPECT_EQ(station::tunnelsOpened(station), 2u);
}

struct HoldingStation : SerialTunnel {
  void configure(station::Config* config) const override { config->after = station::AfterAnswer::Hold; }
};

// The station sends and closes: every byte it sent reaches the application
// before its reads fail. Once while the application reads along (more than
// the tunnel keeps in flight towards it), once with the application reading
// only after the tunnel has had time to meet the close (what it holds for
// the application then is not thrown away with the connection).
TEST_F(HoldingStation, WhatTheStationSentBeforeItClosedAllReachesTheApplication) {
  for (bool readAlong : {true, false}) {
    SCOPED_TRACE(readAlong ? "reading along" : "reading after the close");
    HANDLE port = openPort();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(station::waitForOpenTunnels(station, 1));
    const std::string sent = randomBytes(readAlong ? 300 * 1000 : 30 * 1000, 11);
    std::thread sender([&] {
      station::sendToTunnel(station, sent);
      station::closeTunnels(station);
    });
    if (!readAlong) {
      sender.join();
      console.waitFor("connection to the station lost", 2, 1000);  // it must not come first
    }
    std::string got = readUpTo(port, sent.size(), 60000);
    if (readAlong) sender.join();
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "the application read other bytes";
    DWORD error = ERROR_SUCCESS;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (error == ERROR_SUCCESS && std::chrono::steady_clock::now() < deadline) {
      char buffer[16];
      DWORD n = 0;
      if (!ReadFile(port, buffer, sizeof buffer, &n, nullptr)) error = GetLastError();
      EXPECT_EQ(n, 0u) << "a byte after the end";
    }
    EXPECT_EQ(error, (DWORD)ERROR_DEV_NOT_EXIST);
    CloseHandle(port);
    ASSERT_TRUE(console.waitFor(" in writeThread - stop the read thread\n", readAlong ? 1 : 2));
  }
}

TEST_F(SerialTunnel, StopWithAnIdleApplicationEndsWithinTwoSeconds) {
  HANDLE port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the pump waits in its device read
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(dormestStop(&data), 1);
  auto took = std::chrono::steady_clock::now() - started;
  stopped = true;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 2000);
  EXPECT_EQ(data.writeThreadHandle, nullptr);
  EXPECT_EQ(data.readThreadHandle, nullptr);
  EXPECT_EQ(data.pingThreadHandle, nullptr);
  EXPECT_EQ(data.device, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(station::waitForOpenTunnels(station, 0));
  CloseHandle(port);
}

TEST_F(SerialTunnel, StopWithNoApplicationWakesTheWaitingWriteThread) {
  EXPECT_EQ(dormestStop(&data), 1);
  stopped = true;
  EXPECT_EQ(data.writeThreadHandle, nullptr);
  EXPECT_EQ(station::requestLog(station).size(), 0u);
  std::string out = console.text();
  EXPECT_NE(out.find("in stopWriteThread\nin stopReadThread\n"), std::string::npos);
}

struct ConsoleModeTunnel : SerialTunnel {
  DWORD consoleMode() const override { return 1; }
};

TEST_F(ConsoleModeTunnel, PrintsTheDriversDebugTextAndStopsTheDebugThread) {
  HANDLE port = openPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  expectEcho(port, "debug me");
  CloseHandle(port);
  // The driver's text comes out while the tunnel runs (a stop ends
  // debugThread without draining what the driver still holds). A read's
  // start follows the connection's first request at once, so it is among
  // the first 2 KiB the driver keeps between two drains.
  EXPECT_TRUE(console.waitFor("|SerialStartRead", 1, 20000)) << console.text();
  EXPECT_EQ(dormestStop(&data), 1);
  stopped = true;
  EXPECT_EQ(data.debugThreadHandle, nullptr);
  std::string out = console.text();
  ASSERT_NE(out.find("DEBUG:"), std::string::npos) << out;
  size_t stopDebug = out.find("in stopDebugThread\n");
  ASSERT_NE(stopDebug, std::string::npos);
  EXPECT_NE(out.find("exit debug thread\n", stopDebug), std::string::npos);
  EXPECT_EQ(out.find("Unable to CancelIO"), std::string::npos);
}

}  // namespace
