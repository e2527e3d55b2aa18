// The Linux edition on a machine other people use: who may open the ports,
// what a second copy and a hang-up signal do, and which port directories are
// refused. Users of the test's own are created for it and removed after
// (as root only; otherwise these tests are skipped).
#include <gtest/gtest.h>

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../support/notifysocket.h"
#include "program_fixture.h"

namespace {

using namespace tunneltest;

// A system user of the test's own, in the given supplementary groups.
struct TemporaryUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  // The name is made the process's own, so that runs side by side never
  // share a user.
  TemporaryUser(const std::string& userName, const std::string& groups)
      : name(userName + "-" + std::to_string(getpid())) {
    std::string remove = "userdel " + name + " >/dev/null 2>&1";
    if (system(remove.c_str()) != 0) {
      // There was none.
    }
    std::string add = "useradd --system --no-create-home --user-group --shell /usr/sbin/nologin " +
                      (groups.empty() ? std::string() : "--groups " + groups + " ") + name;
    if (system(add.c_str()) != 0) return;
    if (struct passwd* p = getpwnam(name.c_str())) {
      uid = p->pw_uid;
      gid = p->pw_gid;
    }
  }
  ~TemporaryUser() {
    std::string remove = "userdel " + name + " >/dev/null 2>&1";
    if (system(remove.c_str()) != 0) {
      // Already gone.
    }
  }
  bool made() const { return uid != 0; }
};

// What the user meets opening the path (a pty) or connecting to it (a
// socket): 0, or the error. (Python does the connect: the Win32 model's
// socket names stand in the way of the system's in this file.)
int asUser(const TemporaryUser& user, const std::string& path, bool socketPort) {
  pid_t child = fork();
  if (child == 0) {
    gid_t groups[NGROUPS_MAX];
    int count = NGROUPS_MAX;
    getgrouplist(user.name.c_str(), user.gid, groups, &count);
    if (setgroups((size_t)count, groups) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0) _exit(200);
    const char* program =
        "import os, socket, sys\n"
        "try:\n"
        "    if sys.argv[2] == 'socket':\n"
        "        socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET).connect(sys.argv[1])\n"
        "    else:\n"
        "        os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
        "except OSError as e:\n"
        "    sys.exit(e.errno)\n";
    execl("/usr/bin/python3", "python3", "-c", program, path.c_str(), socketPort ? "socket" : "pty", (char*)nullptr);
    _exit(201);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct SharedMachine : Program {
  std::string ports;  // a port directory others may search, as /run/quenmar is
  std::vector<std::string> logs;

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to make users of its own";
    Program::SetUp();
    if (HasFatalFailure()) return;
    configure({"serial", "SilentMode=1"});
    installLonDriver();
    configure({"lon", "LonPortName=LON1", "HostAddress=127.0.0.1:1", "SilentMode=1"});
    ports = portDir.path + "/run";
    ASSERT_EQ(mkdir(ports.c_str(), 0755), 0);
    chmod(portDir.path.c_str(), 0755);
  }
  void TearDown() override {
    for (const std::string& log : logs) unlink(log.c_str());
    rmdir(ports.c_str());
    Program::TearDown();
  }

  struct Service {
    Process process;
    std::string log;
    std::string notify;
  };
  // A service of the flavour's program with these options; waits until it
  // is ready (or has ended).
  Service start(const char* program, const std::vector<std::string>& options, bool waitReady = true) {
    Service s;
    s.log = registry.path + ".journal" + std::to_string(logs.size());
    logs.push_back(s.log);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), options.begin(), options.end());
    testnotify::NotifySocket systemd;
    s.process = spawn(argv, {"QUENMAR_REGISTRY=" + registry.path, "NOTIFY_SOCKET=" + systemd.path}, s.log);
    if (waitReady) {
      EXPECT_NE(systemd.until("READY=1").find("READY=1"), std::string::npos) << fileText(s.log);
    }
    return s;
  }
  int stop(Service& s, int signal = SIGTERM) {
    kill(s.process.pid, signal);
    std::string out;
    return testprocess::finish(s.process, &out, "the service after its stop signal");
  }
};

// The ports belong to group dialout, mode 0660: a user in the group opens
// the pty and connects to the LON socket; any other user gets EACCES.
TEST_F(SharedMachine, ThePortsBelongToGroupDialout) {
  TemporaryUser member("qm-member", "dialout"), other("qm-other", "");
  ASSERT_TRUE(member.made() && other.made());
  struct Case {
    const char* program;
    const char* name;
    bool socketPort;
  };
  for (Case c : {Case{TUNNEL_PROGRAM, "COM7", false}, Case{LON_PROGRAM, "LON1", true}}) {
    SCOPED_TRACE(c.name);
    Service s = start(c.program, {"--port-dir", ports});
    std::string path = ports + "/" + c.name;
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0) << fileText(s.log);
    EXPECT_EQ(info.st_gid, getgrnam("dialout")->gr_gid);
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    EXPECT_EQ(asUser(member, path, c.socketPort), 0);
    EXPECT_EQ(asUser(other, path, c.socketPort), EACCES);
    EXPECT_EQ(stop(s), 0);
  }
}

// Options choose the owner, the group and the mode.
TEST_F(SharedMachine, OptionsChooseTheOwnerGroupAndMode) {
  TemporaryUser member("qm-member", "dialout"), other("qm-other", "");
  ASSERT_TRUE(member.made() && other.made());
  struct Case {
    std::vector<std::string> options;
    bool memberOpens, otherOpens;
  };
  const Case cases[] = {
      {{"--port-owner", other.name, "--port-mode", "0600"}, false, true},
      {{"--port-group=" + other.name}, false, true},
      {{"--port-mode=0666"}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0]);
    std::vector<std::string> options = {"--port-dir", ports};
    options.insert(options.end(), c.options.begin(), c.options.end());
    Service s = start(TUNNEL_PROGRAM, options);
    std::string path = ports + "/COM7";
    EXPECT_EQ(asUser(member, path, false) == 0, c.memberOpens) << fileText(s.log);
    EXPECT_EQ(asUser(other, path, false) == 0, c.otherOpens) << fileText(s.log);
    EXPECT_EQ(stop(s), 0);
  }
}

// A hang-up or a quit is a stop: the service goes through its stop order,
// ends with 0 and takes its path along (it would otherwise lead to a pty
// that the next terminal opened on the machine gets).
TEST_F(SharedMachine, EveryStopSignalRemovesThePath) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    Service s = start(TUNNEL_PROGRAM, {"--port-dir", ports});
    EXPECT_EQ(stop(s, signal), 0) << fileText(s.log);
    EXPECT_EQ(access((ports + "/COM7").c_str(), F_OK), -1);
  }
}

// SIGKILL leaves the path behind (nothing runs to remove it; under systemd
// the runtime directory goes with the service): the next start replaces it
// with its own pty.
TEST_F(SharedMachine, TheNextStartReplacesWhatAKilledServiceLeft) {
  Service killed = start(TUNNEL_PROGRAM, {"--port-dir", ports});
  EXPECT_EQ(stop(killed, SIGKILL), -1);
  char left[64] = {};
  ASSERT_GT(readlink((ports + "/COM7").c_str(), left, sizeof left - 1), 0);
  Service next = start(TUNNEL_PROGRAM, {"--port-dir", ports});
  char now[64] = {};
  ASSERT_GT(readlink((ports + "/COM7").c_str(), now, sizeof now - 1), 0);
  EXPECT_NE(fileText(next.log).find(std::string("COM7: presented at ") + ports + "/COM7 (" + now + ")"),
            std::string::npos)
      << "the path leads to the new service's pty\n" << fileText(next.log);
  EXPECT_EQ(stop(next), 0);
}

// A second copy for the same port refuses to start, naming the first; the
// first keeps the port.
TEST_F(SharedMachine, ASecondCopyIsRefusedAndTheFirstKeepsThePort) {
  Service first = start(TUNNEL_PROGRAM, {"--port-dir", ports});
  char target[64] = {};
  ASSERT_GT(readlink((ports + "/COM7").c_str(), target, sizeof target - 1), 0);
  Service second = start(TUNNEL_PROGRAM, {"--port-dir", ports}, false);
  std::string out;
  EXPECT_EQ(testprocess::finish(second.process, &out, "the second copy"), 7);
  EXPECT_NE(fileText(second.log).find("is presented by another copy of this service (pid " +
                                      std::to_string(first.process.pid) + ")"),
            std::string::npos)
      << fileText(second.log);
  char still[64] = {};
  ASSERT_GT(readlink((ports + "/COM7").c_str(), still, sizeof still - 1), 0);
  EXPECT_STREQ(still, target);
  EXPECT_EQ(stop(first), 0);
}

// A port directory someone else controls is refused, and nothing is made
// in it or through it.
TEST_F(SharedMachine, APortDirectoryAnotherUserControlsIsRefused) {
  TemporaryUser other("qm-other", "");
  ASSERT_TRUE(other.made());
  std::string elsewhere = portDir.path + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  struct Case {
    const char* what;
    std::string dir;
    std::function<void(const std::string&)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"a symbolic link", portDir.path + "/link", [&](const std::string& d) { symlink(elsewhere.c_str(), d.c_str()); },
       "is a symbolic link"},
      {"another user's, written by all", portDir.path + "/theirs",
       [&](const std::string& d) {
         mkdir(d.c_str(), 0777);
         chmod(d.c_str(), 0777);
         chown(d.c_str(), other.uid, other.gid);
       },
       "belongs to another user"},
      {"written by its group", portDir.path + "/group",
       [&](const std::string& d) {
         mkdir(d.c_str(), 0775);
         chmod(d.c_str(), 0775);
       },
       "can be written by others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make(c.dir);
    Service s = start(TUNNEL_PROGRAM, {"--port-dir", c.dir}, false);
    std::string out;
    EXPECT_EQ(testprocess::finish(s.process, &out, "the service"), 6);
    EXPECT_NE(fileText(s.log).find(c.reason), std::string::npos) << fileText(s.log);
    EXPECT_EQ(access((c.dir + "/COM7").c_str(), F_OK), -1);
    EXPECT_EQ(access((elsewhere + "/COM7").c_str(), F_OK), -1);
    unlink(c.dir.c_str());
    rmdir(c.dir.c_str());
  }
  rmdir(elsewhere.c_str());
}

}  // namespace
