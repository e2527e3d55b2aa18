// The ends of a connection as a program on the pty meets them: a station
// that goes away hangs the pty up, a new open never gets the last
// connection's bytes or line state, and one open's bytes go out on one
// connection.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "pty_fixture.h"

namespace {

using namespace tunneltest;

// Writes a kilobyte at a time until the pty hangs up (a write fails with
// EIO, or poll reports the hang-up), for up to boundMs; whether it did.
bool writeUntilHungUp(int fd, int boundMs) {
  const std::string block(1024, 'w');
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p = {fd, POLLOUT, 0};
    if (poll(&p, 1, 100) == 1 && (p.revents & POLLHUP)) return true;
    if ((p.revents & POLLOUT) && write(fd, block.data(), block.size()) < 0 && errno == EIO) return true;
  }
  return false;
}

int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The station closes the tunnel while a program writes: the program sees
// the pty hang up, the journal says once that the connection was lost, and
// the next open is a new connection that works.
TEST_F(PtyBridge, AStationThatClosesTheTunnelHangsThePtyUp) {
  int fd = openRaw(link);
  ASSERT_GE(fd, 0) << strerror(errno);
  ASSERT_EQ(write(fd, "hello", 5), 5);
  ASSERT_EQ(readFor(fd, 5, 10000), "hello") << journal();
  station::closeTunnels(station);
  EXPECT_TRUE(writeUntilHungUp(fd, 20000)) << journal();
  close(fd);
  ASSERT_TRUE(journalHas("connection to the station lost: the station ")) << journal();
  EXPECT_TRUE(journalHas("COM7: the connection to the station is over: hanging up")) << journal();
  EXPECT_EQ(client({"echo", link, "1000"}), "echoed 1000 of 1000, same\n") << journal();
  EXPECT_EQ(occurrences(journal(), "connection to the station lost"), 1) << journal();
  EXPECT_EQ(tunnelRequests(), 2u);
}

// The station's process is killed while a program holds the port: the
// same hang-up, and the port opens again once a station is back.
TEST_F(PtyBridge, AStationKilledMidStreamHangsThePtyUp) {
  // Its address, "listening 127.0.0.1:PORT", is its first line.
  std::string address;
  auto startStation = [&](const std::string& port) {
    Process p = spawn({STATION_PROGRAM, "--port", port}, {});
    char line[64] = {};
    pollfd ready = {p.output, POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 10000), 1);
    EXPECT_GT(read(p.output, line, sizeof line - 1), 0);
    std::string text = line;
    EXPECT_EQ(text.rfind("listening ", 0), 0u) << text;
    address = text.substr(10, text.find('\n') - 10);
    return p;
  };
  Process killed = startStation("0");
  configure({"serial", "HostAddress=" + address});
  int fd = openRaw(link);
  ASSERT_GE(fd, 0) << strerror(errno);
  ASSERT_EQ(write(fd, "hello", 5), 5);
  ASSERT_EQ(readFor(fd, 5, 10000), "hello") << journal();
  kill(killed.pid, SIGKILL);
  std::string ignored;
  testprocess::finish(killed, &ignored, "the killed station");
  EXPECT_TRUE(writeUntilHungUp(fd, 20000)) << journal();
  close(fd);
  EXPECT_TRUE(journalHas("connection to the station lost: the station ")) << journal();

  Process again = startStation(address.substr(address.rfind(':') + 1));
  EXPECT_EQ(client({"echo", link, "1000"}), "echoed 1000 of 1000, same\n") << journal();
  kill(again.pid, SIGTERM);
  testprocess::finish(again, &ignored, "the station");
}

// What a program writes in one go before its close goes out whole, on one
// connection of its own.
TEST_F(PtyBridge, AWriteAndACloseAreOneConnection) {
  std::string all;
  for (int round = 1; round <= 4; ++round) {
    std::string bytes(300 * 1024, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (char)('a' + (i * 7 + round) % 26);
    int fd = openRaw(link);
    ASSERT_GE(fd, 0) << strerror(errno);
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0) << strerror(errno);
      done += (size_t)n;
    }
    close(fd);
    all += bytes;
    EXPECT_EQ(station::waitForTunnelBytes(station, all.size(), 20000).size(), all.size()) << journal();
    ASSERT_TRUE(journalHas("COM7: closed", round)) << journal();
    EXPECT_EQ(tunnelRequests(), (size_t)round) << journal();
  }
  EXPECT_TRUE(station::receivedTunnelBytes(station) == all);
}

// A program that stops the line's output and closes leaves the next one a
// line as a port starts: raw, 9600 baud, output running. (A program that
// opens the port within microseconds of the close, before the bridge has
// seen it, finds the output running but may find the last program's line.)
TEST_F(PtyBridge, TheNextOpenStartsWithTheLineAsAPortStarts) {
  enum Stop { byXoff, byTcflow };
  int closes = 0;
  for (Stop stop : {byXoff, byTcflow}) {
    SCOPED_TRACE(stop == byXoff ? "stopped by an XOFF from the station" : "stopped by tcflow");
    int fd = openRaw(link);
    ASSERT_GE(fd, 0) << strerror(errno);
    termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    cfsetospeed(&t, B57600);
    cfsetispeed(&t, B57600);
    t.c_iflag |= IXON;
    t.c_lflag = 0;  // as many programs set it: the line discipline then acts on XOFF
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    ASSERT_EQ(write(fd, "a", 1), 1);
    ASSERT_EQ(readFor(fd, 1, 10000), "a") << journal();  // connected
    if (stop == byXoff) {
      ASSERT_EQ(write(fd, "\x13", 1), 1);  // echoed back: output stops
      // Stopped once a write cannot go out.
      int flags = fcntl(fd, F_GETFL);
      fcntl(fd, F_SETFL, flags | O_NONBLOCK);
      bool stopped = false;
      for (int i = 0; i < 500 && !stopped; ++i) {
        stopped = write(fd, "y", 1) < 0 && errno == EAGAIN;
        if (!stopped) usleep(10000);
      }
      ASSERT_TRUE(stopped) << journal();
    } else {
      ASSERT_EQ(tcflow(fd, TCOOFF), 0);
    }
    close(fd);
    ASSERT_TRUE(journalHas("COM7: closed", ++closes)) << journal();

    fd = openRaw(link);
    ASSERT_GE(fd, 0) << strerror(errno);
    termios fresh;
    ASSERT_EQ(tcgetattr(fd, &fresh), 0);
    EXPECT_EQ(cfgetospeed(&fresh), (speed_t)B9600);
    EXPECT_EQ(fresh.c_iflag & IXON, 0u);
    ASSERT_EQ(write(fd, "N", 1), 1);
    EXPECT_EQ(readFor(fd, 1, 10000), "N") << journal();
    close(fd);
    ASSERT_TRUE(journalHas("COM7: closed", ++closes)) << journal();
  }
}

struct StreamingWithGreeting : PtyBridge {
  station::Config stationConfig() override {
    station::Config c;
    c.after = station::AfterAnswer::Source;
    c.greeting = "<<new>>";
    c.record = false;
    return c;
  }
};

// Opens the port and reads its connection's first bytes, its greeting.
// The bridge may not be able to tell that an open is clean (one that comes
// within microseconds of the last close may read what the last connection
// left before the bridge has seen that close): such an open is hung up,
// and is tried again. One that is not hung up has read its own greeting.
void expectOwnGreeting(const std::string& link, const std::string& greeting, const std::string& journal) {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    int fd = openRaw(link);
    ASSERT_GE(fd, 0) << strerror(errno);
    bool hungUp = false;
    std::string got = readFor(fd, greeting.size(), 10000, &hungUp);
    if (!hungUp && got != greeting) {
      // Whatever else it may read before, the hang-up must come.
      readFor(fd, 1 << 20, 5000, &hungUp);
      EXPECT_TRUE(hungUp) << "the open read " << testing::PrintToString(got) << " and was not hung up\n" << journal;
    }
    close(fd);
    if (!hungUp) {
      EXPECT_EQ(got, greeting) << journal;
      return;
    }
  }
  ADD_FAILURE() << "hung up three times\n" << journal;
}

// A program closes while the station streams, and another opens 0, 1 or
// 10 ms later: it starts with its own connection's bytes (its greeting),
// never with what the last one left.
TEST_F(StreamingWithGreeting, ANewOpenNeverGetsTheLastConnectionsBytes) {
  const std::string greeting = "<<new>>";
  for (int delayMs : {0, 1, 10}) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE("reopened after " + std::to_string(delayMs) + " ms, round " + std::to_string(round));
      expectOwnGreeting(link, greeting, journal());
      int fd = openRaw(link);
      ASSERT_GE(fd, 0) << strerror(errno);
      std::string first = readFor(fd, 64 * 1024, 10000);
      usleep(20000);  // the stream piles up unread
      close(fd);
      if (delayMs > 0) usleep(delayMs * 1000);
      expectOwnGreeting(link, greeting, journal());
    }
  }
}

}  // namespace
