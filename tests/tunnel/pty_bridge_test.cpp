// The serial port as Linux programs meet it: dormestsample, run as systemd
// runs it, presents COM7 as a pseudo-terminal; Python's serial module and
// socat open that path and talk to the station simulator's echo through the
// real driver and tunnel.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <sstream>
#include <string>
#include <vector>

#include "pty_fixture.h"

namespace {

using namespace tunneltest;

// Each open is an application's open: a GET the station sees, every byte
// value echoed, the close ends the connection, and the next open starts a
// new one.
TEST_F(PtyBridge, EachOpenOfThePathIsATunnelToTheStation) {
  for (int round = 1; round <= 3; ++round) {
    EXPECT_EQ(client({"echo", link, "4096"}), "echoed 4096 of 4096, same\n") << journal();
    ASSERT_TRUE(journalHas("COM7: closed", round)) << journal();
    EXPECT_EQ(tunnelRequests(), (size_t)round);
  }
  // socat, as a person would bridge the port to a terminal. It waits -t
  // seconds after its input ends for the echo: long enough for an open that
  // must first wait for the station to let go of the last connection.
  Process socat = spawn({"/usr/bin/socat", "-t", "3", "STDIO", link + ",raw,echo=0"}, {});
  ASSERT_EQ(write(socat.input, "hello socat\n", 12), 12);
  std::string out;
  EXPECT_EQ(testprocess::finish(socat, &out, "socat on the port"), 0);
  EXPECT_EQ(out, "hello socat\n") << journal();
  EXPECT_TRUE(journalHas("COM7: closed", 4)) << journal();
  EXPECT_TRUE(journalHas("GET /dormestcomm0/dormest -> 200", 4)) << journal();
  EXPECT_TRUE(journalHas(": tunnel closed", 4)) << journal();
  EXPECT_EQ(tunnelRequests(), 4u);
}

// A reopen is a new connection that starts clean: the echo the last
// program left unread is not handed to the next one (a plain open does not
// flush the pty as Python's serial module does). The bridge drops it once
// it has seen the close; an open within microseconds of the close may
// still find it (a pty keeps its input for the next open).
TEST_F(PtyBridge, AReopenStartsWithoutTheLastProgramsBytes) {
  for (int round = 1; round <= 2; ++round) {
    EXPECT_EQ(client({"leave", link}), "left 300\n") << journal();
    ASSERT_TRUE(journalHas("COM7: closed", 2 * round - 1)) << journal();
    EXPECT_EQ(client({"fresh", link}), "read b'N'\n") << journal();
    ASSERT_TRUE(journalHas("COM7: closed", 2 * round)) << journal();
  }
}

// A program that closes and opens the port again at once, over and over
// (as the benchmark's open-to-first-byte loop does): each open's byte goes
// out on its own connection and comes back to it, none is taken by the
// connection that is ending. An open the bridge cannot tell apart from the
// last one (it came within microseconds of that close and wrote at once)
// is hung up instead, and the program opens again. (Done here rather than
// in Python: the faster the reopen, the likelier a byte meets the ending
// connection.)
TEST_F(PtyBridge, QuickReopensEachGetTheirOwnConnection) {
  int echoed = 0, hungUp = 0;
  const int rounds = 100;
  for (int i = 0; i < rounds; ++i) {
    char out = (char)('A' + i % 26);
    for (int attempt = 0; attempt < 3; ++attempt) {
      int fd = openRaw(link);
      ASSERT_GE(fd, 0) << strerror(errno);
      ASSERT_EQ(write(fd, &out, 1), 1);
      bool hangUp = false;
      std::string back = readFor(fd, 1, 10000, &hangUp);
      close(fd);
      close(openRaw(link));
      if (!hangUp) {
        echoed += back == std::string(1, out);
        break;
      }
      ++hungUp;
    }
  }
  EXPECT_EQ(echoed, rounds) << hungUp << " hang-ups\n" << journal();
}

// What a program writes just before its close still goes out, even when the
// close comes before the station has answered the open.
TEST_F(PtyBridge, BytesWrittenJustBeforeTheCloseReachTheStation) {
  client({"write-close", link, "first words"});
  EXPECT_EQ(station::waitForTunnelBytes(station, 11), "first words") << journal();
  ASSERT_TRUE(journalHas("COM7: closed")) << journal();
  client({"write-close", link, ", then more"});
  EXPECT_EQ(station::waitForTunnelBytes(station, 22), "first words, then more") << journal();
}

// What a program sets on the pty is what the driver holds: the journal's
// line is read back from the port with GetCommState.
TEST_F(PtyBridge, LineSettingsReachTheDriver) {
  EXPECT_EQ(client({"settings", link}), "first b'a'\nsecond b'b'\n") << journal();
  EXPECT_TRUE(journalHas("COM7: line 9600 baud, 8 data bits, no parity, 1 stop bits, flow none")) << journal();
  EXPECT_TRUE(journalHas("COM7: line 57600 baud, 8 data bits, no parity, 2 stop bits, flow RTS/CTS")) << journal();
}

// The stop closes a program's session as its close would, and the program
// sees the pty hang up; the path goes with the service.
TEST_F(PtyBridge, TheStopEndsAnOpenSessionAndRemovesThePath) {
  Process holder = spawn({python, SERIAL_CLIENT, "hold", link}, {});
  ASSERT_TRUE(journalHas("COM7: connected")) << journal();
  EXPECT_EQ(stopService(), 0) << journal();
  EXPECT_NE(journal().find("COM7: closed"), std::string::npos) << journal();
  EXPECT_EQ(access(link.c_str(), F_OK), -1);
  std::string out;
  EXPECT_EQ(testprocess::finish(holder, &out, "a program holding the port"), 0);
  EXPECT_EQ(out, "open\n");
}

struct StreamingStation : PtyBridge {
  station::Config stationConfig() override {
    station::Config c;
    c.after = station::AfterAnswer::Source;
    c.record = false;
    return c;
  }
};

// A program that stops reading a station that streams, and closes the port:
// every chunk that has piled up fails its device write (two lines each, as
// the console shows them) until the tunnel ends. The journal says so once,
// with a count, not once per chunk.
TEST_F(StreamingStation, AFloodOfFailuresIsCountedNotRepeated) {
  for (int round = 1; round <= 3; ++round) {
    int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << strerror(errno);
    char buffer[4096];
    size_t got = 0;
    pollfd p = {fd, POLLIN, 0};
    while (got < 64 * 1024 && poll(&p, 1, 10000) == 1) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      got += (size_t)n;
    }
    EXPECT_GE(got, 64u * 1024) << journal();
    usleep(200 * 1000);  // the station's bytes pile up meanwhile
    close(fd);
    ASSERT_TRUE(journalHas("tunnel closed", round)) << journal();
    // The station lets go of the tunnel once its stream finds the close.
    ASSERT_TRUE(station::waitForOpenTunnels(station, 0)) << journal();
  }
  std::string j = journal();
  size_t failures = 0;
  for (size_t at = j.find("Error writing to DORMEST"); at != std::string::npos;
       at = j.find("Error writing to DORMEST", at + 1)) {
    ++failures;
  }
  EXPECT_LE(failures, 6u) << j;  // a run is written once, at most twice a round
}

struct RefusingStation : PtyBridge {
  station::Config stationConfig() override {
    station::Config c;
    c.tunnelStatus = 503;
    return c;
  }
};

// While the station refuses, a program reading the port sees a hang-up, not
// a silent port; a fresh pty takes the path for the next try.
TEST_F(RefusingStation, ARefusedOpenHangsThePtyUp) {
  std::string out = client({"hangup", link});
  EXPECT_EQ(out.substr(0, 8), "hung up\n") << out << journal();
  EXPECT_TRUE(journalHas("COM7: the open was refused")) << journal();
  EXPECT_TRUE(journalHas(
      "GET /dormestcomm0/dormest -> 503: Service unavailable. Another application already connected in remote station."))
      << journal();
  // A fresh pty takes the path; it may have the old one's number once the
  // program has let go of that, so what shows it is the next try.
  EXPECT_TRUE(eventually([&] { return !linkTarget().empty(); })) << linkTarget();
  // The next try is an open of its own, refused again.
  out = client({"hangup", link});
  EXPECT_EQ(out.substr(0, 8), "hung up\n") << out << journal();
  EXPECT_TRUE(journalHas("COM7: the open was refused", 2)) << journal();
}

}  // namespace
