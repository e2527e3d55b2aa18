// qatconfig as a script runs it: `show`, `set` with the applet's own rules,
// refusals that write nothing, and the exit codes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../platform/support.h"
#include "../support/process.h"
#include "password.h"
#include "registry.h"
#include "win32api.h"

namespace {

using namespace applettest;
using platformtest::TemporaryRegistry;

// One run of qatconfig: `code` is the exit status that testprocess::finish returns for it.
struct Result {
  int code;
  std::string output;  // standard output and error together
};

// Runs qatconfig with the test's registry and no terminal; `input` is its
// standard input.
Result qatconfig(const std::vector<std::string>& args, const std::string& input = std::string()) {
  // Each argument reaches the program as its own positional parameter rather than being pasted
  // into the script, so spaces and quotes inside an argument survive. For args {"show", "extra"}
  // the script is `exec "$0" "$1" "$2" 2>&1`, with $0 set to QATCONFIG_PROGRAM. The 2>&1 merges
  // standard error into the output that tests search.
  std::string command = "exec \"$0\"";
  for (size_t i = 0; i < args.size(); ++i) command += " \"$" + std::to_string(i + 1) + "\"";
  command += " 2>&1";
  // The element after the script becomes $0, and the arguments appended next become $1, $2 and so
  // on.
  std::vector<std::string> argv = {"/bin/sh", "-c", command, QATCONFIG_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  // The child gets QUENMAR_REGISTRY as this process holds it at the call, so a test that calls
  // setenv redirects every later run.
  testprocess::Process p =
      testprocess::spawn(argv, {std::string("QUENMAR_REGISTRY=") + getenv("QUENMAR_REGISTRY")});
  // Input is written only when there is some; a short write marks the test as failed but the run
  // still goes on.
  if (!input.empty() && write(p.input, input.data(), input.size()) != (ssize_t)input.size()) ADD_FAILURE();
  Result r;
  // finish waits for the process, gathers its output into r.output and returns its exit code.
  r.code = testprocess::finish(p, &r.output, "qatconfig", 20000);
  return r;
}

// Masking with 07777 keeps the permission bits and drops the file-type bits. A failed stat gives
// 01000, which cannot equal the 0600 or 0400 that tests expect, so a missing file fails the
// comparison.
unsigned modeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 01000;
}

// Encodes with the same encodePassword the applet uses, so a stored Password can be compared
// without decoding it. encoded("") gives what an empty password is stored as.
std::string encoded(const char* plain) {
  char text[128];
  encodePassword(plain, (int)strlen(plain), text, sizeof text);
  return text;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each test gets its own TemporaryRegistry, so every test starts with no tunnel keys.
struct Qatconfig : testing::Test {
  TemporaryRegistry registry;
};

TEST_F(Qatconfig, SetWritesEveryValueOfTheTunnelAndShowReadsThemBack) {
  // The lower-case "com4" given here is expected back as "COM4".
  Result r = qatconfig({"set", "serial", "ComPortName=com4", "HostAddress=127.0.0.1:8080", "UserName=operator",
                        "Password=s3cret", "SilentMode=1"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(stored(serialKey, "ComPortName"), "COM4");
  EXPECT_EQ(stored(serialKey, "HostAddress"), "127.0.0.1:8080");
  EXPECT_EQ(stored(serialKey, "UserName"), "operator");
  // The password is stored encoded, never as the plain text.
  EXPECT_EQ(stored(serialKey, "Password"), encoded("s3cret"));
  EXPECT_EQ(stored(serialKey, "SilentMode"), "1");
  EXPECT_EQ(stored(lonKey, "HostAddress"), "<none>");  // only the named tunnel

  // The blanks around 250 are dropped, and the value is stored as the number "250".
  r = qatconfig({"set", "lon", "LonPortName=LON2", "LonTimeout= 250 ", "HostAddress=station:80"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(stored(lonKey, "LonTimeout"), "250");
  EXPECT_EQ(stored(lonKey, "LonPortName"), "LON2");
  // Settings that were not named are still written: an empty Password and SilentMode 0.
  EXPECT_EQ(stored(lonKey, "Password"), encoded(""));  // every value, as OK writes them
  EXPECT_EQ(stored(lonKey, "SilentMode"), "0");
  // Setting the lon tunnel also writes a device name under the LonWorks driver key for the chosen
  // port. The C++ literal stands for the text \\.\LON2.0.
  EXPECT_EQ(stored("Software\\LonWorks\\DeviceDrivers\\LON2", "device name"), "\\\\.\\LON2.0");

  // A later set changes what it names and keeps the rest.
  ASSERT_EQ(qatconfig({"set", "serial", "UserName=second"}).code, 0);
  EXPECT_EQ(stored(serialKey, "UserName"), "second");
  EXPECT_EQ(stored(serialKey, "Password"), encoded("s3cret"));
  EXPECT_EQ(stored(serialKey, "ComPortName"), "COM4");

  r = qatconfig({"show"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "ComPortName=COM4")) << r.output;
  EXPECT_TRUE(has(r.output, "HostAddress=127.0.0.1:8080")) << r.output;
  EXPECT_TRUE(has(r.output, "SilentMode=1")) << r.output;
  EXPECT_TRUE(has(r.output, "Password (set)")) << r.output;
  EXPECT_TRUE(has(r.output, "Password (empty)")) << r.output;
  EXPECT_FALSE(has(r.output, "s3cret")) << r.output;
  EXPECT_TRUE(has(r.output, "LonTimeout=250")) << r.output;
  EXPECT_TRUE(has(r.output, "device name=\\\\.\\LON2.0")) << r.output;
}

TEST_F(Qatconfig, APortNameNotGivenIsSavedAsTheDialogWouldShowIt) {
  // Nothing stored: the dialog offers COM6 / LON6, and OK saves them.
  ASSERT_EQ(qatconfig({"set", "serial", "HostAddress=h"}).code, 0);
  EXPECT_EQ(stored(serialKey, "ComPortName"), "COM6");
  ASSERT_EQ(qatconfig({"set", "lon", "HostAddress=h"}).code, 0);
  EXPECT_EQ(stored(lonKey, "LonPortName"), "LON6");
  // With nothing stored, the timeout defaults to 5, just as the port names default to COM6 and
  // LON6.
  EXPECT_EQ(stored(lonKey, "LonTimeout"), "5");
}

TEST_F(Qatconfig, ARefusedValueExitsTwoAndWritesNothingOfThatTunnel) {
  // Every case below also tries to change HostAddress to "after". Seeing "before" and 40 still
  // stored proves that one bad value refuses the whole set.
  ASSERT_EQ(qatconfig({"set", "lon", "HostAddress=before", "LonTimeout=40"}).code, 0);
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"set", "lon", "HostAddress=after", "LonTimeout=0"}, "Invalid value for timeout."},
      {{"set", "lon", "HostAddress=after", "LonTimeout=-5"}, "Invalid value for timeout."},
      {{"set", "lon", "HostAddress=after", "LonTimeout=25ms"}, "Invalid value for timeout."},
      {{"set", "lon", "HostAddress=after", "LonTimeout=2 50"}, "Invalid value for timeout."},
      {{"set", "lon", "HostAddress=after", "LonTimeout="}, "Invalid value for timeout."},
      {{"set", "lon", "HostAddress=after", "LonTimeout=4294967296"}, "Invalid value for timeout."},
      {{"set", "lon", "HostAddress=after", "LonPortName=LON9"}, "LON1 to LON8"},
      {{"set", "lon", "HostAddress=after", "ComPortName=COM1"}, "unknown setting ComPortName"},
      {{"set", "lon", "HostAddress=after", "SilentMode=maybe"}, "SilentMode"},
      {{"set", "lon", "HostAddress=after", "UserName=" + std::string(32, 'u')}, "at most 31"},
      {{"set", "lon", "HostAddress=" + std::string(64, 'h')}, "at most 63"},
      {{"set", "lon", "HostAddress"}, "NAME=VALUE"},
  };
  for (const Case& c : cases) {
    // Tags any failure in this loop with the case's last argument.
    SCOPED_TRACE(c.args.back());
    Result r = qatconfig(c.args);
    EXPECT_EQ(r.code, 2) << r.output;
    EXPECT_TRUE(has(r.output, c.message)) << r.output;
    EXPECT_TRUE(has(r.output, "nothing written")) << r.output;
    EXPECT_EQ(stored(lonKey, "HostAddress"), "before");
    EXPECT_EQ(stored(lonKey, "LonTimeout"), "40");
  }
}

TEST_F(Qatconfig, UsageHelpAndTheDialogWithoutATerminal) {
  Result help = qatconfig({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(has(help.output, "qatconfig set serial")) << help.output;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"frobnicate"}, {"set"}, {"set", "modem", "A=1"}, {"set", "serial"}, {"show", "extra"}, {"--bogus"},
           {"set", "serial", "--silent", "SilentMode=1"}}) {
    Result r = qatconfig(args);
    EXPECT_EQ(r.code, 2) << args[0];
    EXPECT_TRUE(has(r.output, "(see qatconfig --help)")) << r.output;
    // Exactly one newline means a one-line complaint, not the full usage text.
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;  // one line, not the usage
  }
  // With no arguments qatconfig opens the dialog. spawn gives it no terminal, so it exits with 3.
  Result dialog = qatconfig({});
  EXPECT_EQ(dialog.code, 3);
  EXPECT_TRUE(has(dialog.output, "needs a terminal")) << dialog.output;
}

// A store it cannot write, or a mistyped store path, is an error that
// says why: nothing pretends to have been written, and no folder is made.
TEST_F(Qatconfig, AStoreItCannotWriteIsAnErrorAndNoFolderIsMade) {
  // The folder named here does not exist. Both set and show must fail with exit 1 and must not
  // create it.
  std::string missing = registry.path + ".no-such-folder/registry.reg";
  setenv("QUENMAR_REGISTRY", missing.c_str(), 1);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"set", "serial", "SilentMode=1"}, {"show"}}) {
    Result r = qatconfig(args);
    EXPECT_EQ(r.code, 1) << args[0] << r.output;
    EXPECT_TRUE(has(r.output, "does not exist")) << r.output;
  }
  struct stat info;
  EXPECT_NE(stat((registry.path + ".no-such-folder").c_str(), &info), 0) << "a folder was made for a mistyped store";
  // Points back at the fixture's store for the root-only part below and for later runs.
  setenv("QUENMAR_REGISTRY", registry.path.c_str(), 1);

  // The store's folder is writable only by another user solely when the test runs as root.
  if (geteuid() != 0) GTEST_SKIP() << "the store's folder is not writable only for another user: needs root";
  // A folder only root may write to: qatconfig run as nobody cannot write the store there.
  std::string command = "exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$0\" set serial SilentMode=0 2>&1";
  char privateStore[] = "/tmp/qatconfig-ro-XXXXXX";
  ASSERT_NE(mkdtemp(privateStore), nullptr);
  // With mode 0755 on a root-owned folder, the unprivileged run can read the folder but cannot
  // create the lock file in it.
  chmod(privateStore, 0755);
  std::string store = std::string(privateStore) + "/registry.reg";
  testprocess::Process p = testprocess::spawn({"/bin/sh", "-c", command, QATCONFIG_PROGRAM},
                                              {"QUENMAR_REGISTRY=" + store});
  std::string output;
  EXPECT_EQ(testprocess::finish(p, &output, "qatconfig as nobody", 20000), 1) << output;
  EXPECT_TRUE(has(output, "the settings were not written: cannot open " + store + ".lock: Permission denied"))
      << output;
  // Refusing at the lock means the store itself was never created.
  EXPECT_NE(stat(store.c_str(), &info), 0);
  rmdir(privateStore);
}

TEST_F(Qatconfig, ShowWithNoKeysSaysSo) {
  Result r = qatconfig({"show"});
  EXPECT_EQ(r.code, 0);
  // Show names each tunnel with its key's full path under HKEY_LOCAL_MACHINE, reports "no key",
  // and still exits 0.
  EXPECT_TRUE(has(r.output, "serial tunnel (HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\dormest): no key"))
      << r.output;
  EXPECT_TRUE(has(r.output, "lon tunnel (HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\brox): no key"))
      << r.output;
}

// The store holds passwords anyone who reads them can decode: it and every
// file beside it are their owner's alone, a stricter mode is kept, and show
// warns of a store others can read.
TEST_F(Qatconfig, TheStoreAndItsFilesAreTheirOwnersAlone) {
  // This is the fixture's store path, as the child process sees it.
  std::string store = getenv("QUENMAR_REGISTRY");
  ASSERT_EQ(qatconfig({"set", "serial", "Password=one"}).code, 0);
  // Both the store and its .lock must be owner-only, 0600.
  EXPECT_EQ(modeOf(store), 0600u);
  EXPECT_EQ(modeOf(store + ".lock"), 0600u);
  Result shown = qatconfig({"show"});
  EXPECT_FALSE(has(shown.output, "can be read by others")) << shown.output;

  // Loosening the store to 0644 makes show warn and quote the mode; the next set restores 0600.
  ASSERT_EQ(chmod(store.c_str(), 0644), 0);
  shown = qatconfig({"show"});
  EXPECT_TRUE(has(shown.output, "warning: " + store + " can be read by others (mode 0644)")) << shown.output;
  ASSERT_EQ(qatconfig({"set", "serial", "Password=two"}).code, 0);
  EXPECT_EQ(modeOf(store), 0600u);  // the next write takes it back

  ASSERT_EQ(chmod(store.c_str(), 0400), 0);
  ASSERT_EQ(qatconfig({"set", "serial", "Password=three"}).code, 0);
  EXPECT_EQ(modeOf(store), 0400u);  // stricter, kept
  EXPECT_EQ(stored(serialKey, "Password"), encoded("three"));
}

// Password=- takes the password from standard input, so that it never
// stands in the process's command line.
TEST_F(Qatconfig, APasswordComesFromStandardInputWhenAsked) {
  // The line read from standard input loses its newline: "from stdin\n" is stored as encoded("from
  // stdin").
  Result r = qatconfig({"set", "serial", "UserName=op", "Password=-"}, "from stdin\n");
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(stored(serialKey, "Password"), encoded("from stdin"));
  // With empty input nothing is written to the child's standard input. The set exits 2 and the
  // earlier password stays.
  r = qatconfig({"set", "serial", "Password=-"});  // nothing on standard input
  EXPECT_EQ(r.code, 2) << r.output;
  EXPECT_TRUE(has(r.output, "Password=- found no line on standard input")) << r.output;
  EXPECT_EQ(stored(serialKey, "Password"), encoded("from stdin"));
}

}  // namespace
