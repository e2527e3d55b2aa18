// The tunnel program as a process: console mode, its usage text, and service
// mode under the (modelled) service control manager.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/notifysocket.h"
#include "../support/tmux.h"
#include "password.h"
#include "program_fixture.h"

namespace {

using namespace tunneltest;
using testprocess::Process;
using testprocess::spawn;

TEST_F(Program, ConsoleModeRunsUntilAKeyIsPressed) {
  Process p = spawn({TUNNEL_PROGRAM, "--port-dir", portDir.path, "/console"}, environment());
  ASSERT_GT(p.pid, 0);
  ASSERT_EQ(write(p.input, "x", 1), 1);
  std::string out;
  EXPECT_EQ(testprocess::finish(p, &out, "the console-mode program after its key"), 0);
  size_t before = out.find("execute dormestStop() .\n");
  ASSERT_NE(before, std::string::npos) << out;
  EXPECT_NE(out.find("in stopWriteThread\n", before), std::string::npos);
  EXPECT_NE(out.find("exit debug thread\n", before), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 16), "\n** shutdown.**\n");
}

// Console mode on a terminal with the logon dialog: the dialog takes the
// terminal from the waiting key read, so every key reaches it as it is
// typed (Tab moves between the fields, a field shows its text before
// Enter), nothing typed is echoed, and the password never appears.
struct ProgramWithLogon : Program {
  station::Config stationConfig() override {
    station::Config config;
    config.users = {{"op", "hunter2"}};
    return config;
  }
};

TEST_F(ProgramWithLogon, OnATerminalTheLogonDialogTakesEachKeyAndNeverShowsThePassword) {
  if (!testtmux::installed()) GTEST_SKIP() << "tmux is not installed";
  configure({"serial", "UserName=someone", "SilentMode=0"});
  testtmux::Pane pane("QUENMAR_REGISTRY=" + registry.path + " " + TUNNEL_PROGRAM + " --port-dir " + portDir.path +
                      " /console; echo ended with $?; sleep 60");
  ASSERT_TRUE(pane.waitFor("COM7: presented at")) << pane.screen();
  // An application opens the port: the tunnel asks for the logon.
  int port = open((portDir.path + "/COM7").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(port, 0);
  ASSERT_TRUE(pane.waitFor("Quenmar Serial Tunneling Logon")) << pane.screen();
  // The text shown after a label, on its line of the screen.
  auto field = [&](const char* label) {
    std::string screen = pane.screen();
    size_t at = screen.find(label);
    if (at == std::string::npos) return std::string();
    size_t end = screen.find('\n', at);
    std::string rest = screen.substr(at + strlen(label), end - at - strlen(label));
    size_t first = rest.find_first_not_of(' ');
    size_t last = rest.find_last_not_of(" x");
    return first == std::string::npos ? std::string() : rest.substr(first, last - first + 1);
  };
  auto noPassword = [&](const std::string& screen) {
    for (const char* part : {"hunter", "unter2", "hunter2"}) {
      if (screen.find(part) != std::string::npos) return false;
    }
    return true;
  };
  // From OK: Cancel, the host, the user (typing replaces it).
  pane.keys("Tab Tab Tab o p");
  ASSERT_TRUE(eventually([&] { return field("User Name") == "op"; }, 10000))
      << "the user field does not show what was typed:\n" << pane.screen();
  pane.keys("Tab");
  for (char c : std::string("hunter2")) {
    pane.keys(std::string(1, c));
    std::string screen = pane.screen();
    EXPECT_TRUE(noPassword(screen)) << "typed password on the screen:\n" << screen;
  }
  ASSERT_TRUE(eventually(
      [&] {
        std::string screen = pane.screen();
        return screen.find(" ******* ") != std::string::npos && screen.find("********") == std::string::npos;
      },
      10000))
      << "the password field does not show its 7 characters:\n" << pane.screen();
  EXPECT_TRUE(noPassword(pane.screen())) << pane.screen();
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitUntilGone("Quenmar Serial Tunneling Logon")) << pane.screen();
  // The station took the typed credentials: the port carries bytes.
  ASSERT_EQ(write(port, "ping", 4), 4);
  std::string echoed;
  ASSERT_TRUE(eventually(
      [&] {
        pollfd p = {port, POLLIN, 0};
        char buffer[16];
        if (poll(&p, 1, 100) > 0) {
          ssize_t n = read(port, buffer, sizeof buffer);
          if (n > 0) echoed.append(buffer, (size_t)n);
        }
        return echoed.find("ping") != std::string::npos;
      },
      20000))
      << "echoed: " << echoed << "\n" << pane.screen();
  close(port);
  EXPECT_TRUE(noPassword(pane.screen())) << pane.screen();
  pane.keys("z");
  ASSERT_TRUE(pane.waitFor("ended with 0")) << pane.screen();
  EXPECT_TRUE(noPassword(pane.screen())) << pane.screen();
}

// A stop never waits on a person: the stop signal ends console mode while
// the logon dialog is up, and the stop cancels the dialog (the open it was
// for fails) instead of waiting for an answer.
TEST_F(ProgramWithLogon, AStopSignalEndsConsoleModeWhileTheLogonDialogIsUp) {
  if (!testtmux::installed()) GTEST_SKIP() << "tmux is not installed";
  configure({"serial", "UserName=someone", "SilentMode=0"});
  std::string pidFile = registry.path + ".pid";
  testtmux::Pane pane("sh -c \"echo \\$\\$ > " + pidFile + "; exec env QUENMAR_REGISTRY=" + registry.path + " " +
                      TUNNEL_PROGRAM + " --port-dir " + portDir.path + " /console\"; echo ended with $?; sleep 60");
  ASSERT_TRUE(pane.waitFor("COM7: presented at")) << pane.screen();
  int port = open((portDir.path + "/COM7").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(port, 0);
  ASSERT_TRUE(pane.waitFor("Quenmar Serial Tunneling Logon")) << pane.screen();
  pid_t program = (pid_t)atoi(fileText(pidFile).c_str());
  ASSERT_GT(program, 0);
  kill(program, SIGTERM);
  ASSERT_TRUE(pane.waitFor("ended with 0")) << pane.screen();
  std::string screen = pane.screen();
  EXPECT_NE(screen.find("** shutdown.**"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Quenmar Serial Tunneling Logon"), std::string::npos) << screen;
  close(port);
  unlink(pidFile.c_str());
}

// Run from a script: the end of the input is no key; the stop signal ends
// console mode through its stop order.
TEST_F(Program, ConsoleModeWithoutInputWaitsForItsStopSignal) {
  Process p = spawn({TUNNEL_PROGRAM, "--port-dir", portDir.path, "/console"}, environment());
  ASSERT_GT(p.pid, 0);
  close(p.input);
  p.input = open("/dev/null", O_RDONLY);  // finish() closes it
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(waitpid(p.pid, nullptr, WNOHANG), 0) << "console mode ended at the end of its input";
  kill(p.pid, SIGTERM);
  std::string out;
  EXPECT_EQ(testprocess::finish(p, &out, "console mode after SIGTERM"), 0);
  EXPECT_NE(out.find("execute dormestStop() .\n"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 16), "\n** shutdown.**\n");
}

// On a terminal, one key press ends console mode: no Enter needed, no echo.
TEST_F(Program, OnATerminalOneKeyWithoutEnterStopsConsoleMode) {
  if (!testtmux::installed()) GTEST_SKIP() << "tmux is not installed";
  testtmux::Pane pane("QUENMAR_REGISTRY=" + registry.path + " " + TUNNEL_PROGRAM + " --port-dir " + portDir.path +
                      " /console; echo ended with $?; sleep 60");
  ASSERT_TRUE(pane.waitFor("COM7: presented at")) << pane.screen();
  // The port is presented before the program waits for a key: a key sent
  // before that is the terminal's to echo.
  ASSERT_TRUE(pane.waitForKeyWait()) << pane.screen();
  pane.keys("z");
  ASSERT_TRUE(pane.waitFor("ended with 0")) << pane.screen();
  std::string screen = pane.screen();
  EXPECT_NE(screen.find("execute dormestStop() ."), std::string::npos) << screen;
  EXPECT_EQ(screen.find("\nz"), std::string::npos) << screen;
}

// The command line of a Linux program: --help and --version answer on
// standard output with 0; anything it does not know is one line on
// standard error naming it, and exit code 2, before anything runs.
TEST_F(Program, HelpVersionAndUsageErrorsFollowTheLinuxConventions) {
  std::string out;
  Process help = spawn({TUNNEL_PROGRAM, "--help"}, environment());
  EXPECT_EQ(testprocess::finish(help, &out, "--help"), 0);
  EXPECT_EQ(out.rfind("Usage: dormestsample [OPTION]... [/console]\n", 0), 0u) << out;
  EXPECT_NE(out.find("--port-dir DIR"), std::string::npos) << out;
  EXPECT_NE(out.find("Exit codes:"), std::string::npos) << out;

  Process version = spawn({TUNNEL_PROGRAM, "--version"}, environment());
  out.clear();
  EXPECT_EQ(testprocess::finish(version, &out, "--version"), 0);
  EXPECT_EQ(out, std::string("dormestsample ") + PROJECT_VERSION + "\n");

  struct Case {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--portdir", "/tmp"}, "unknown option --portdir"},
      {{"-x", "/console"}, "unknown option -x"},
      {{"/?"}, "unknown argument /?"},
      {{"/Console"}, "unknown argument /Console"},  // case matters
      {{"/console", "extra"}, "unknown argument extra"},
      {{"/console", "--port-dir"}, "--port-dir needs a value"},
      {{"--port-dir=", "/console"}, "--port-dir needs a value"},
      {{"--driver-debug=1"}, "--driver-debug takes no value"},
      {{"--port-mode", "0444", "/console"}, "--port-mode: 0444 is not an octal mode"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {TUNNEL_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string errors = registry.path + ".errors";
    Process p = spawn(argv, environment(), errors);
    out.clear();
    EXPECT_EQ(testprocess::finish(p, &out, c.said), 2) << c.said;
    EXPECT_EQ(out, "") << c.said;
    EXPECT_EQ(fileText(errors), std::string("dormestsample: ") + c.said +
                                    (std::string(c.said).find("--port-mode") == 0
                                         ? " that lets the owner read and write"
                                         : "") +
                                    " (see dormestsample --help)\n");
    unlink(errors.c_str());
  }
}

// A bare run from a terminal, outside any service manager, ends at once as
// on Windows, but says how to run the program.
TEST_F(Program, ABareRunOutsideAServiceManagerSaysHowToRunIt) {
  std::string errors = registry.path + ".errors";
  Process p = spawn({TUNNEL_PROGRAM, "--port-dir", portDir.path}, environment(), errors);
  std::string out;
  EXPECT_EQ(testprocess::finish(p, &out, "a program not started by the service manager"), 0);
  EXPECT_EQ(out, "");
  std::string said = fileText(errors);
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("not started by a service manager: run `dormestsample /console`"), std::string::npos) << said;
  unlink(errors.c_str());
}

// What keeps the program from running is named with its fix, in console
// mode and as a service, and the exit code says which kind of problem it
// is; the console texts stay what they are.
TEST_F(Program, AMissingSettingOrDriverIsNamedAndEndsWithItsExitCode) {
  struct Case {
    const char* what;
    std::function<void(Program*)> breakIt;
    int exitCode;
    std::string said;
  } cases[] = {
      {"no store", [](Program* t) { unlink(t->registry.path.c_str()); }, 6,
       "dormestsample: no settings store " + registry.path + " (named by $QUENMAR_REGISTRY): write the settings with "
       "`qatconfig set serial ComPortName=COM5 HostAddress=HOST:PORT ...` and the same $QUENMAR_REGISTRY"},
      {"no port name", [](Program* t) { t->deleteValue("ComPortName"); }, 6,
       "dormestsample: no ComPortName in HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\dormest of the "
       "settings store " + registry.path + ": set it with `qatconfig set serial ComPortName=COM5`"},
      {"no driver image", [](Program*) { setText("ImagePath", "/nonexistent/libdormest.so"); }, 5,
       "dormestsample: the driver image /nonexistent/libdormest.so (ImagePath in "
       "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\dormest) does not exist"},
  };
  for (const Case& c : cases) {
    for (bool service : {false, true}) {
      setText("ImagePath", DORMEST_IMAGE);
      configure({"serial", "ComPortName=COM7"});
      c.breakIt(this);
      std::vector<std::string> env = environment();
      std::vector<std::string> argv = {TUNNEL_PROGRAM, "--port-dir", portDir.path};
      if (service) env.push_back("QUENMAR_SERVICE_MANAGER=1");
      else argv.push_back("/console");
      std::string errors = registry.path + ".errors";
      Process p = spawn(argv, env, errors);
      std::string out;
      EXPECT_EQ(testprocess::finish(p, &out, c.what), c.exitCode) << c.what << (service ? " (service)" : "");
      std::string said = fileText(errors);
      EXPECT_NE(said.find(c.said + "\n"), std::string::npos) << c.what << ":\n" << said;
      if (!service) {
        EXPECT_EQ(out, "Unable to set comm timeouts. Err = 6\n") << c.what;
      }
      unlink(errors.c_str());
    }
  }
}

// Under systemd's journal ($JOURNAL_STREAM names standard error) each line
// carries its syslog priority, so that `journalctl -p err` shows the failures.
TEST_F(Program, UnderTheJournalFailuresCarryTheirPriority) {
  std::string journal = registry.path + ".journal";
  close(open(journal.c_str(), O_WRONLY | O_CREAT, 0600));
  struct stat s;
  ASSERT_EQ(stat(journal.c_str(), &s), 0);
  std::vector<std::string> env = environment();
  env.push_back("QUENMAR_SERVICE_MANAGER=1");
  env.push_back("JOURNAL_STREAM=" + std::to_string(s.st_dev) + ":" + std::to_string(s.st_ino));
  Process p = spawn({TUNNEL_PROGRAM, "--port-dir", portDir.path + "/no/such"}, env, journal);
  std::string out;
  EXPECT_EQ(testprocess::finish(p, &out, "a service with a port directory it cannot make"), 6);
  std::string said = fileText(journal);
  EXPECT_NE(said.find("<6>dormestsample: service starting\n"), std::string::npos) << said;
  EXPECT_NE(said.find("<3>Unable to present the port: cannot create " + portDir.path + "/no/such: No such file"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("<3>dormestsample: service stopped with error 1610\n"), std::string::npos) << said;
  unlink(journal.c_str());
}

TEST_F(Program, AsAServiceItReportsItsStatesAndStopsOnRequest) {
  std::string log = registry.path + ".service-log";
  std::vector<std::string> env = environment();
  env.push_back("QUENMAR_SERVICE_MANAGER=1");
  env.push_back("QUENMAR_SERVICE_LOG=" + log);
  Process p = spawn({TUNNEL_PROGRAM, "--port-dir", portDir.path}, env);
  ASSERT_GT(p.pid, 0);
  ASSERT_TRUE(eventually([&] { return fileText(log).find("state=4") != std::string::npos; }));
  kill(p.pid, SIGTERM);
  std::string out;
  EXPECT_EQ(testprocess::finish(p, &out, "the service after SIGTERM"), 0);
  const std::string name = "service Quenmar Virtual Serial: ";
  EXPECT_EQ(fileText(log),
            name + "state=2 accepted=0 win32exit=0 specificexit=0 checkpoint=1 waithint=3000 type=0x110\n" +
            name + "state=4 accepted=1 win32exit=0 specificexit=0 checkpoint=0 waithint=0 type=0x110\n" +
            name + "state=3 accepted=1 win32exit=0 specificexit=0 checkpoint=2 waithint=1000 type=0x110\n" +
            name + "state=1 accepted=1 win32exit=0 specificexit=0 checkpoint=0 waithint=0 type=0x110\n");
  unlink(log.c_str());
}

TEST_F(Program, AServiceWhoseDeviceIsMissingReportsStoppedWithTheError) {
  setText("ImagePath", "/nonexistent/libdormest.so");
  std::string log = registry.path + ".service-log";
  std::vector<std::string> env = environment();
  env.push_back("QUENMAR_SERVICE_MANAGER=1");
  env.push_back("QUENMAR_SERVICE_LOG=" + log);
  std::string journal = registry.path + ".journal";
  Process p = spawn({TUNNEL_PROGRAM, "--port-dir", portDir.path}, env, journal);
  ASSERT_GT(p.pid, 0);
  std::string out;
  // Its exit code says why: the device is not there; the journal has the
  // failure's text, and the console texts stay out of it.
  EXPECT_EQ(testprocess::finish(p, &out, "a service whose device is missing"), 5);
  EXPECT_NE(fileText(journal).find("\nUnable to set comm timeouts. Err = 6\n"), std::string::npos) << fileText(journal);
  EXPECT_EQ(out, "");
  unlink(journal.c_str());
  std::string states = fileText(log);
  EXPECT_NE(states.find("state=1 accepted=1 win32exit=6 "), std::string::npos) << states;
  unlink(log.c_str());
}

// Under systemd (Type=notify): started with NOTIFY_SOCKET alone, READY=1 once
// running with its port presented, STOPPING=1 on SIGTERM, exit code 0 after the stop order.
TEST_F(Program, UnderSystemdItNotifiesReadyAndStopping) {
  testnotify::NotifySocket systemd;
  Process p = spawn({TUNNEL_PROGRAM, "--port-dir", portDir.path}, {"QUENMAR_REGISTRY=" + registry.path, "NOTIFY_SOCKET=" + systemd.path});
  ASSERT_GT(p.pid, 0);
  std::string seen = systemd.until("READY=1");
  EXPECT_NE(seen.find("READY=1\nSTATUS=Quenmar Virtual Serial running"), std::string::npos) << seen;
  // Ready means the port is there for other programs.
  char target[64] = {};
  EXPECT_GT(readlink((portDir.path + "/COM7").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target).rfind("/dev/pts/", 0), 0u) << target;
  kill(p.pid, SIGTERM);
  seen = systemd.until("STOPPING=1");
  EXPECT_NE(seen.find("STOPPING=1"), std::string::npos) << seen;
  std::string out;
  EXPECT_EQ(testprocess::finish(p, &out, "the notify service after SIGTERM"), 0);
  EXPECT_NE(systemd.until("stopped").find("STATUS=Quenmar Virtual Serial stopped"), std::string::npos);
  EXPECT_EQ(out, "");  // the console texts stay out of a service's output
}

// --driver-debug: the driver's debug text (and the console texts) in service
// mode. A program's bytes through the port make the driver write its text,
// which comes out while the service runs.
TEST_F(Program, AServiceShowsTheDriversDebugTextWhenAsked) {
  testnotify::NotifySocket systemd;
  Process p = spawn({TUNNEL_PROGRAM, "--port-dir", portDir.path, "--driver-debug"},
                    {"QUENMAR_REGISTRY=" + registry.path, "NOTIFY_SOCKET=" + systemd.path});
  ASSERT_GT(p.pid, 0);
  systemd.until("READY=1");
  int port = open((portDir.path + "/COM7").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(port, 0);
  ASSERT_EQ(write(port, "x", 1), 1);
  std::string out;
  EXPECT_TRUE(testprocess::readUntil(p, &out, "|SerialStartRead")) << out;
  close(port);
  kill(p.pid, SIGTERM);
  EXPECT_EQ(testprocess::finish(p, &out, "the service with --driver-debug after SIGTERM"), 0);
  EXPECT_NE(out.find("DEBUG:"), std::string::npos) << out;
  EXPECT_NE(out.find("exit debug thread\n"), std::string::npos) << out;
}

// broxnet loads brox from its service key the same way.
TEST_F(Program, TheLonProgramRunsTheSameWayWithItsOwnDriverAndTexts) {
  installLonDriver();
  configure({"lon", "LonPortName=LON1"});

  Process usage = spawn({LON_PROGRAM, "--version"}, environment());
  std::string out;
  EXPECT_EQ(testprocess::finish(usage, &out, "the LON program's version"), 0);
  EXPECT_EQ(out, std::string("broxnet ") + PROJECT_VERSION + "\n");

  Process console = spawn({LON_PROGRAM, "--port-dir", portDir.path, "/console"}, environment());
  ASSERT_EQ(write(console.input, "x", 1), 1);
  out.clear();
  EXPECT_EQ(testprocess::finish(console, &out, "the LON console-mode program after its key"), 0);
  EXPECT_NE(out.find("execute broxStop() .\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Unable to"), std::string::npos) << out;  // the device was there
  EXPECT_EQ(out.substr(out.size() - 16), "\n** shutdown.**\n");
}

}  // namespace
