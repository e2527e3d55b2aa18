// The serial tunnel against stations that misbehave: every way a station
// can stall ends in bounded time, with the open refused or the connection
// ended, and the port opens again afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "serial_fixture.h"

namespace {

using namespace serialtest;
using Clock = std::chrono::steady_clock;

int occurrences(const std::string& text, const std::string& line) {
  int found = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++found;
  return found;
}

int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct HostileStation : SerialTunnel {
  // A station of the test's own beside the fixture's well-behaved one.
  station::Station* hostile = nullptr;

  void TearDown() override {
    SerialTunnel::TearDown();
    station::stop(hostile);
  }
  void useHostile(const station::Config& config) {
    hostile = station::start(config);
    ASSERT_NE(hostile, nullptr);
    setText("HostAddress", station::address(hostile));
  }
  void useWellBehaved() { setText("HostAddress", station::address(station)); }

  // The port opens and echoes through the well-behaved station.
  void expectPortWorks() {
    useWellBehaved();
    HANDLE port = openPort();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    expectEcho(port, "usable again");
    CloseHandle(port);
    EXPECT_TRUE(station::waitForOpenTunnels(station, 0));
  }
};

// Each answer that never ends: the open is refused once the answer's limit
// has passed (or, for endless spaces, once the status line's cap is hit).
TEST_F(HostileStation, AnAnswerThatNeverEndsRefusesTheOpenWithinItsLimit) {
  struct Case {
    const char* what;
    station::AnswerFault fault;
    std::string partial;
  };
  const Case cases[] = {
      {"silent after the GET", station::AnswerFault::Silent, ""},
      {"a status line without CR LF", station::AnswerFault::Partial, "HTTP/1.0 200 OK"},
      {"endless spaces", station::AnswerFault::EndlessSpaces, ""},
      {"a byte a second", station::AnswerFault::Drip, ""},
  };
  stationLimits.tunnelAnswerMs = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    station::Config config;
    config.tunnelFault = c.fault;
    config.partialAnswer = c.partial;
    config.dripMs = 1000;
    useHostile(config);
    boxes.script({IDCANCEL});
    size_t before = boxes.boxes().size();
    auto started = Clock::now();
    HANDLE port = openPort();
    EXPECT_EQ(port, INVALID_HANDLE_VALUE);
    if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    EXPECT_LT(msSince(started), 4000);
    auto shown = boxes.boxes();
    ASSERT_EQ(shown.size(), before + 1);
    EXPECT_EQ(shown.back().text, "Http error");
    station::stop(hostile);
    hostile = nullptr;
  }
  EXPECT_TRUE(console.waitFor("Connection failed. rc = -53\n", 4));
  expectPortWorks();
}

// The stop does not wait for the answer's limit: the attempt ends at once,
// without a box, and the application's open fails.
TEST_F(HostileStation, TheStopEndsAStalledTunnelRequestAtOnce) {
  station::Config config;
  config.tunnelFault = station::AnswerFault::Silent;
  useHostile(config);
  std::atomic<bool> opened{false};
  std::atomic<bool> openEnded{false};
  std::thread application([&] {
    HANDLE port = openPort();
    opened = port != INVALID_HANDLE_VALUE;
    if (opened) CloseHandle(port);
    openEnded = true;
  });
  ASSERT_EQ(station::waitForRequests(hostile, "GET", 1).size(), 1u);
  auto started = Clock::now();
  EXPECT_EQ(dormestStop(&data), 1);
  stopped = true;
  EXPECT_LT(msSince(started), 2000);
  EXPECT_TRUE(eventually([&] { return openEnded.load(); }));
  application.join();
  EXPECT_FALSE(opened);
  EXPECT_TRUE(boxes.boxes().empty());
}

// A station that answers and then reads nothing: the pump's send waits. The
// stop ends it at once; the application's close ends it at once when the
// pump's next device read is waiting, else once the station has taken
// nothing for the stall limit (here the next read already holds bytes). An
// application that holds on is told once the stall limit has passed: its
// writes fail from then on.
TEST_F(HostileStation, AStationThatStopsReadingCannotHoldTheConnection) {
  enum Ending { byClose, byStop, byStallLimit };
  for (Ending ending : {byClose, byStallLimit, byStop}) {  // the stop last: it ends the tunnel
    SCOPED_TRACE(ending == byStop ? "ended by the stop"
                 : ending == byClose ? "ended by the application's close"
                                     : "the application holds on past the stall limit");
    stationLimits.sendStallMs = ending == byStop ? 30000 : 1000;  // the stop must not wait for it
    station::Config config;
    config.after = station::AfterAnswer::Deaf;
    useHostile(config);
    HANDLE port = openPort();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    COMMTIMEOUTS shortWrites = {MAXDWORD, MAXDWORD, 200, 0, 500};
    SetCommTimeouts(port, &shortWrites);
    // Write until a write takes nothing at all: the socket buffers are full,
    // the pump sits in its send and its next read holds bytes. (On a busy
    // machine the stall limit may pass first: the write then fails.)
    const std::string block = randomBytes(64 * 1024, 3);
    size_t total = 0;
    for (;;) {
      DWORD n = 0;
      if (!WriteFile(port, block.data(), (DWORD)block.size(), &n, nullptr)) {
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_DEV_NOT_EXIST);
        EXPECT_NE(ending, byStop) << "lost before the stall limit";
        break;
      }
      total += n;
      if (n == 0) break;
      if (total >= (size_t)256 << 20) {
        ADD_FAILURE() << "the tunnel kept taking bytes that nobody reads";
        break;
      }
    }
    auto started = Clock::now();
    if (ending == byStop) {
      EXPECT_EQ(dormestStop(&data), 1);
      stopped = true;
      EXPECT_LT(msSince(started), 2000);
      EXPECT_TRUE(station::waitForOpenTunnels(hostile, 0));
      CloseHandle(port);
    } else if (ending == byClose) {
      CloseHandle(port);
      EXPECT_TRUE(station::waitForOpenTunnels(hostile, 0));
      EXPECT_LT(msSince(started), 3000);
      EXPECT_TRUE(console.waitFor(" in writeThread - stop the read thread\n"));
      std::string out = console.text();
      EXPECT_NE(out.find("connection to the station lost: the station has taken no byte for 1000 ms\n"),
                std::string::npos);
      EXPECT_NE(out.find("Some problem sending pData - sent "), std::string::npos);
      expectPortWorks();
    } else {
      DWORD error = ERROR_SUCCESS;
      while (error == ERROR_SUCCESS && msSince(started) < 10000) {
        DWORD n = 0;
        if (!WriteFile(port, block.data(), (DWORD)block.size(), &n, nullptr)) error = GetLastError();
      }
      EXPECT_EQ(error, (DWORD)ERROR_DEV_NOT_EXIST);
      EXPECT_TRUE(station::waitForOpenTunnels(hostile, 0));
      EXPECT_TRUE(console.waitFor("connection to the station lost: the station has taken no byte for 1000 ms\n"));
      CloseHandle(port);
      expectPortWorks();
    }
    station::stop(hostile);
    hostile = nullptr;
  }
}

// A station that lets go of a tunnel a moment after it has ended refuses
// an open that follows the close at once (503): the tunnel asks it once
// more after a pause, and the application never sees the refusal. One that
// goes on refusing is asked once more only, then the user is told.
TEST_F(HostileStation, AStationThatLetsGoLateIsAskedOnceMore) {
  struct Case {
    int holdPathMs;
    bool opens;
  };
  for (Case c : {Case{300, true}, Case{3000, false}}) {
    SCOPED_TRACE("the station holds the path " + std::to_string(c.holdPathMs) + " ms");
    station::Config config;
    config.holdPathMs = c.holdPathMs;
    useHostile(config);
    HANDLE port = openPort();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    expectEcho(port, "first");
    CloseHandle(port);
    ASSERT_TRUE(console.waitFor(" in writeThread - stop the read thread\n"));
    size_t boxesBefore = boxes.boxes().size();
    port = openPort();
    EXPECT_EQ(port != INVALID_HANDLE_VALUE, c.opens);
    if (port != INVALID_HANDLE_VALUE) {
      expectEcho(port, "second");
      CloseHandle(port);
    }
    int refused = 0;
    for (const station::Request& r : station::requestLog(hostile)) refused += r.status == 503;
    EXPECT_EQ(refused, c.opens ? 1 : 2);
    EXPECT_EQ(boxes.boxes().size(), boxesBefore + (c.opens ? 0 : 1));
    station::stop(hostile);
    hostile = nullptr;
  }
}

// A keep-alive that trickles, or whose connect hangs, is missed: the next one
// goes at the next period, the tunnel carries on, and the end of the
// connection does not wait for the keep-alive in progress.
TEST_F(HostileStation, AStalledKeepAliveIsRetriedAndNeverHoldsTheEndOfTheConnection) {
  struct Case {
    const char* what;
    bool trickle;
  };
  stationLimits.keepAliveMs = 500;
  for (const Case& c : {Case{"an answer that trickles", true}, Case{"a connect that hangs", false}}) {
    SCOPED_TRACE(c.what);
    station::Config config;
    if (c.trickle) {
      config.keepAliveFault = station::AnswerFault::Drip;
      config.dripMs = 2000;
    } else {
      config.stallConnectsOnceTunnelOpen = true;
    }
    useHostile(config);
    const std::string missed = "keep-alive not answered in time, the next one follows\n";
    int missedBefore = occurrences(console.text(), missed);
    HANDLE port = openPort();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(console.waitFor(missed, missedBefore + 2, 15000));
    if (c.trickle) {
      EXPECT_GE(station::waitForRequests(hostile, "POST", 2).size(), 2u);
    }
    expectEcho(port, "the tunnel carries on");
    // Close while the third keep-alive is under way, or in its pause.
    auto started = Clock::now();
    CloseHandle(port);
    EXPECT_TRUE(console.waitFor(" in writeThread - stop the read thread\n", c.trickle ? 1 : 2));
    EXPECT_TRUE(station::waitForOpenTunnels(hostile, 0));
    EXPECT_TRUE(console.waitFor("exit ping thread\n", c.trickle ? 1 : 2));
    EXPECT_LT(msSince(started), 2000);
    station::stop(hostile);
    hostile = nullptr;
  }
  expectPortWorks();
}

}  // namespace
