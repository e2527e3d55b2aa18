// quenmar-ports, as an administrator uses it: the ports of the running
// services and what each is doing, while a program holds the port, after it
// closes, after a failure, and once the service has stopped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../support/notifysocket.h"
#include "program_fixture.h"

namespace {

using namespace tunneltest;

// The row of the port in quenmar-ports' table, split at its blanks.
std::vector<std::string> row(const std::string& table, const std::string& port) {
  size_t at = table.find("\n" + port + " ");
  std::vector<std::string> fields;
  if (at == std::string::npos) return fields;
  size_t end = table.find('\n', at + 1);
  std::string line = table.substr(at + 1, end - at - 1);
  size_t i = 0;
  while (i < line.size()) {
    size_t start = line.find_first_not_of(' ', i);
    if (start == std::string::npos) break;
    size_t stop = line.find(' ', start);
    fields.push_back(line.substr(start, stop == std::string::npos ? std::string::npos : stop - start));
    i = stop == std::string::npos ? line.size() : stop;
  }
  return fields;
}

// PORT PATH PID PROGRAM STATE SINCE(2 fields) STATION TO FROM FAILURE...
enum Column { portColumn, pathColumn, pidColumn, programColumn, stateColumn, stationColumn = 7, toColumn, fromColumn,
              failureColumn };

struct PortList : Program {
  testnotify::NotifySocket systemd;
  Process service;
  std::string journal;

  void startService(const char* program) {
    journal = registry.path + ".journal";
    service = spawn({program, "--port-dir", portDir.path},
                    {"QUENMAR_REGISTRY=" + registry.path, "NOTIFY_SOCKET=" + systemd.path}, journal);
    ASSERT_GT(service.pid, 0);
    ASSERT_NE(systemd.until("READY=1").find("READY=1"), std::string::npos) << fileText(journal);
  }
  void stopService() {
    kill(service.pid, SIGTERM);
    std::string out;
    EXPECT_EQ(testprocess::finish(service, &out, "the service after SIGTERM"), 0);
    service.pid = 0;
  }
  void TearDown() override {
    if (service.pid > 0) stopService();
    unlink(journal.c_str());
    Program::TearDown();
  }
  std::string list() {
    Process p = spawn({PORTS_PROGRAM, "--dir", portDir.path}, {});
    std::string out;
    EXPECT_EQ(testprocess::finish(p, &out, "quenmar-ports"), 0);
    return out;
  }
  // Waits (up to 10 s) for the port's row to show `state` with these counts.
  bool shows(const std::string& port, const std::string& state, const std::string& to, const std::string& from,
             std::string* table) {
    return eventually(
        [&] {
          *table = list();
          std::vector<std::string> r = row(*table, port);
          return r.size() > fromColumn && r[stateColumn] == state && r[toColumn] == to && r[fromColumn] == from;
        },
        10000);
  }
};

TEST_F(PortList, TheSerialPortWhileAProgramHoldsItAfterItClosesAndAfterAFailure) {
  configure({"serial", "SilentMode=1"});
  startService(TUNNEL_PROGRAM);
  std::string table;
  ASSERT_TRUE(shows("COM7", "idle", "-", "-", &table)) << table;
  std::vector<std::string> r = row(table, "COM7");
  EXPECT_EQ(r[pathColumn], portDir.path + "/COM7");
  EXPECT_EQ(r[pidColumn], std::to_string(service.pid));
  EXPECT_EQ(r[programColumn], "dormestsample");
  // Only the port's users may read what it is doing.
  struct stat state;
  ASSERT_EQ(stat((portDir.path + "/.COM7.state").c_str(), &state), 0);
  EXPECT_EQ(state.st_mode & 0777, 0660u);

  int port = open((portDir.path + "/COM7").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(port, 0);
  ASSERT_EQ(write(port, "ping", 4), 4);
  std::string echoed;
  ASSERT_TRUE(eventually([&] {
    pollfd p = {port, POLLIN, 0};
    char buffer[16];
    if (poll(&p, 1, 100) > 0) {
      ssize_t n = read(port, buffer, sizeof buffer);
      if (n > 0) echoed.append(buffer, (size_t)n);
    }
    return echoed == "ping";
  }));
  ASSERT_TRUE(shows("COM7", "connected", "4", "4", &table)) << table;
  EXPECT_EQ(row(table, "COM7")[stationColumn], station::address(station));
  close(port);
  ASSERT_TRUE(shows("COM7", "idle", "-", "-", &table)) << table;

  // A station nobody answers at: the next open fails, and the list says why and when.
  configure({"serial", "HostAddress=127.0.0.1:1"});
  port = open((portDir.path + "/COM7").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(port, 0);
  ASSERT_TRUE(eventually([&] {
    table = list();
    return table.find("Connection failed. rc =") != std::string::npos;
  }, 20000)) << table << fileText(journal);
  close(port);

  stopService();
  EXPECT_NE(list().find("no ports presented"), std::string::npos);
  EXPECT_NE(access((portDir.path + "/.COM7.state").c_str(), F_OK), 0) << "the state outlived the service";
}

struct LonPortList : PortList {
  station::Config stationConfig() override {
    station::Config c;
    c.lonFrames = true;
    return c;
  }
};

TEST_F(LonPortList, TheLonPortWhileAProgramHoldsIt) {
  installLonDriver();
  configure({"lon", "LonPortName=LON1", "HostAddress=" + station::address(station), "SilentMode=1"});
  startService(LON_PROGRAM);
  std::string table;
  ASSERT_TRUE(shows("LON1", "idle", "-", "-", &table)) << table;
  EXPECT_EQ(row(table, "LON1")[programColumn], "broxnet");

  // A Python program holds a connection (an open of the port) until its input ends.
  const char* holder =
      "import socket, sys\n"
      "s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)\n"
      "s.settimeout(10)\n"
      "s.connect(sys.argv[1])\n"
      "s.send(b'\\x01\\x02lon')\n"
      "print('echoed', len(s.recv(64)), flush=True)\n"
      "sys.stdin.read()\n";
  Process program = spawn({"/usr/bin/python3", "-c", holder, portDir.path + "/LON1"}, {});
  ASSERT_GT(program.pid, 0);
  ASSERT_TRUE(shows("LON1", "connected", "5", "5", &table)) << table << fileText(journal);
  std::string out;
  EXPECT_EQ(testprocess::finish(program, &out, "the LON program"), 0);
  EXPECT_EQ(out, "echoed 5\n");
  ASSERT_TRUE(shows("LON1", "idle", "-", "-", &table)) << table;
}

}  // namespace
