// The LON port as Linux programs meet it: broxnet, run as systemd runs it,
// presents LON1 as a packet socket; Python's socket module connects and
// exchanges messages with the station simulator's echo (LON frames) through
// the real driver and tunnel.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../support/notifysocket.h"
#include "program_fixture.h"

namespace {

using namespace tunneltest;

struct LonSocket : Program {
  testnotify::NotifySocket systemd;
  Process service;
  std::string serviceLog;
  std::string path;

  station::Config stationConfig() override {
    station::Config c;
    c.lonFrames = true;
    return c;
  }
  void SetUp() override {
    Program::SetUp();
    if (HasFatalFailure()) return;
    installLonDriver();
    configure({"lon", "LonPortName=LON1", "HostAddress=" + station::address(station), "SilentMode=1"});
    serviceLog = registry.path + ".journal";
    path = portDir.path + "/LON1";
    service = spawn({LON_PROGRAM, "--port-dir", portDir.path},
                    {"QUENMAR_REGISTRY=" + registry.path, "NOTIFY_SOCKET=" + systemd.path}, serviceLog);
    ASSERT_GT(service.pid, 0);
    ASSERT_NE(systemd.until("READY=1").find("READY=1"), std::string::npos) << fileText(serviceLog);
    ASSERT_EQ(access(path.c_str(), F_OK), 0);
  }
  void TearDown() override {
    if (service.pid > 0) {
      kill(service.pid, SIGTERM);
      std::string out;
      EXPECT_EQ(testprocess::finish(service, &out, "broxnet after SIGTERM"), 0);
      EXPECT_EQ(access(path.c_str(), F_OK), -1) << "the socket's path outlived the service";
    }
    unlink(serviceLog.c_str());
    Program::TearDown();
  }
  std::string client(const std::string& command) {
    Process p = spawn({"/usr/bin/python3", LON_CLIENT, command, path}, {});
    std::string out;
    EXPECT_EQ(testprocess::finish(p, &out, ("lon_client.py " + command).c_str()), 0) << out;
    return out;
  }
  size_t tunnelRequests() {
    size_t n = 0;
    for (const std::string& r : station::requests(station, 0, 0)) n += r.rfind("GET /broxcomm", 0) == 0;
    return n;
  }
};

// A connection is an open of the port: one tunnel per connection's life,
// every message size whole and in order, the close ending it.
TEST_F(LonSocket, EachMessageIsOneWriteAndOneRead) {
  EXPECT_EQ(client("echo"), "echoed 255 of 255 whole\n") << fileText(serviceLog);
  EXPECT_EQ(client("echo"), "echoed 255 of 255 whole\n") << fileText(serviceLog);
  EXPECT_TRUE(eventually([&] { return tunnelRequests() == 2; }));
}

// Two programs share the port: what it reads reaches both, and it stays open
// until the last one closes.
TEST_F(LonSocket, EveryConnectionGetsThePortsMessages) {
  EXPECT_EQ(client("two"), "a got b'to both'\nb got b'to both'\nb got b'b alone'\n") << fileText(serviceLog);
  EXPECT_EQ(tunnelRequests(), 1u);
}

// A message the port cannot carry ends that connection, with a line saying why.
TEST_F(LonSocket, AMessageLongerThan255BytesEndsItsConnection) {
  EXPECT_EQ(client("toolong"), "ended\n");
  EXPECT_NE(fileText(serviceLog).find("LON1: a message of 256 bytes is longer than 255"), std::string::npos)
      << fileText(serviceLog);
  EXPECT_EQ(client("echo"), "echoed 255 of 255 whole\n");
}

// An empty message is a message: it reaches the station and comes back,
// in its place among the others.
TEST_F(LonSocket, AnEmptyMessageIsCarriedBothWays) {
  EXPECT_EQ(client("empty"), "b'' b'x'\n") << fileText(serviceLog);
  EXPECT_EQ(station::waitForFrames(station, 2), (std::vector<std::string>{"", "x"}));
}

// Every message a program sends before it closes reaches the station, the
// empty one and those behind it too, though the program has gone before the
// port could open.
TEST_F(LonSocket, EveryMessageSentBeforeACloseReachesTheStation) {
  std::vector<std::string> expected;
  for (int round = 1; round <= 3; ++round) {
    EXPECT_EQ(client("burst"), "sent\n");
    expected.insert(expected.end(), {"", "abc", "def"});
    EXPECT_EQ(station::waitForFrames(station, expected.size()), expected) << fileText(serviceLog);
    EXPECT_TRUE(station::waitForOpenTunnels(station, 0)) << fileText(serviceLog);
  }
}

// The station closes the tunnel: every connection is ended, as for a
// refused open, and the journal says why.
TEST_F(LonSocket, ALostConnectionEndsTheProgramsConnections) {
  Process waiting = spawn({"/usr/bin/python3", LON_CLIENT, "wait", path}, {});
  // Connected: the tunnel has the station's whole answer.
  ASSERT_TRUE(eventually([&] { return fileText(serviceLog).find("LON1: connected") != std::string::npos; }))
      << fileText(serviceLog);
  station::closeTunnels(station);
  std::string out;
  EXPECT_EQ(testprocess::finish(waiting, &out, "lon_client.py wait"), 0);
  EXPECT_EQ(out, "ended\n") << fileText(serviceLog);
  std::string journal = fileText(serviceLog);
  EXPECT_NE(journal.find("connection to the station lost: the station "), std::string::npos) << journal;
  EXPECT_NE(journal.find("LON1: the connection to the station is over: ending the connections"), std::string::npos)
      << journal;
  EXPECT_EQ(client("echo"), "echoed 255 of 255 whole\n");
}

struct RefusingLonStation : LonSocket {
  station::Config stationConfig() override {
    station::Config c = LonSocket::stationConfig();
    c.tunnelStatus = 503;
    return c;
  }
};

// While the station refuses, a connection is ended, not left silent.
TEST_F(RefusingLonStation, ARefusedOpenEndsTheConnection) {
  EXPECT_EQ(client("wait"), "ended\n");
  EXPECT_NE(fileText(serviceLog).find("LON1: the open was refused"), std::string::npos) << fileText(serviceLog);
  EXPECT_EQ(client("wait"), "ended\n");
}

}  // namespace
