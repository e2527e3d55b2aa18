// The serial port as Linux programs meet it, the fixture: dormestsample, run
// as systemd runs it, presents COM7 as a pseudo-terminal in a directory of
// the test's own, against the station simulator.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../support/notifysocket.h"
#include "program_fixture.h"

namespace tunneltest {

const char python[] = "/usr/bin/python3";

struct PtyBridge : Program {
  testnotify::NotifySocket systemd;
  Process service;
  std::string serviceLog;  // its standard error: the journal's lines
  std::string link;

  void SetUp() override {
    Program::SetUp();
    if (HasFatalFailure()) return;
    configure({"serial", "SilentMode=1"});
    serviceLog = registry.path + ".journal";
    link = portDir.path + "/COM7";
    service = spawn({TUNNEL_PROGRAM, "--port-dir", portDir.path},
                    {"QUENMAR_REGISTRY=" + registry.path, "NOTIFY_SOCKET=" + systemd.path}, serviceLog);
    ASSERT_GT(service.pid, 0);
    ASSERT_NE(systemd.until("READY=1").find("READY=1"), std::string::npos) << journal();
  }
  void TearDown() override {
    if (service.pid > 0) stopService();
    unlink(serviceLog.c_str());
    Program::TearDown();
  }
  int stopService() {
    kill(service.pid, SIGTERM);
    std::string out;
    int code = testprocess::finish(service, &out, "the service after SIGTERM");
    service.pid = -1;
    return code;
  }
  std::string journal() const { return fileText(serviceLog); }
  // The tunnel GETs the station has seen (keep-alives aside).
  size_t tunnelRequests() {
    size_t n = 0;
    for (const std::string& r : station::requests(station, 0, 0)) n += r.rfind("GET /dormestcomm0/dormest ", 0) == 0;
    return n;
  }
  bool journalHas(const std::string& text, int times = 1) {
    return eventually([&] {
      std::string j = journal();
      int n = 0;
      for (size_t at = j.find(text); at != std::string::npos; at = j.find(text, at + 1)) ++n;
      return n >= times;
    });
  }
  std::string client(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {python, SERIAL_CLIENT};
    argv.insert(argv.end(), args.begin(), args.end());
    Process p = spawn(argv, {});
    std::string out;
    EXPECT_EQ(testprocess::finish(p, &out, ("serial_client.py " + args[0]).c_str()), 0) << out;
    return out;
  }
  std::string linkTarget() const {
    char target[64] = {};
    return readlink(link.c_str(), target, sizeof target - 1) > 0 ? target : "";
  }
};

// The port's path opened as a plain program opens it (no flush), raw.
inline int openRaw(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t;
  if (fd >= 0 && tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

// Reads up to `count` bytes, waiting up to boundMs for each; what arrived.
// *hungUp tells whether the pty hung up (the read failed or ended) first.
inline std::string readFor(int fd, size_t count, int boundMs, bool* hungUp = nullptr) {
  std::string got;
  char buffer[4096];
  if (hungUp != nullptr) *hungUp = false;
  while (got.size() < count) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, boundMs) != 1) break;
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
    if (n <= 0) {
      if (hungUp != nullptr) *hungUp = true;
      break;
    }
    got.append(buffer, (size_t)n);
  }
  return got;
}

}  // namespace tunneltest
