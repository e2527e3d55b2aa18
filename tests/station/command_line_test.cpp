// The station simulator's command line: --help and --version on standard
// output, and a malformed option named in one line on standard error
// (not the whole usage), exit code 2.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/process.h"

namespace {

struct Case {
  std::vector<std::string> options;
  int code;
  std::string out;    // the start of standard output
  std::string error;  // all of standard error
};

TEST(StationCommandLine, SaysWhatIsWrongWithAnOption) {
  const Case cases[] = {
      {{"--help"}, 0, "Usage: quenmar-station [OPTION]...\n", ""},
      {{"--version"}, 0, std::string("quenmar-station ") + PROJECT_VERSION + "\n", ""},
      {{"--bogus"}, 2, "", "quenmar-station: unknown option --bogus (see quenmar-station --help)\n"},
      {{"--port"}, 2, "", "quenmar-station: --port needs a value (see quenmar-station --help)\n"},
      {{"--port", "70000"}, 2, "", "quenmar-station: invalid value \"70000\" for --port (see quenmar-station --help)\n"},
      {{"--peer=sing"}, 2, "", "quenmar-station: invalid value \"sing\" for --peer (see quenmar-station --help)\n"},
      {{"stray"}, 2, "", "quenmar-station: unexpected argument stray (see quenmar-station --help)\n"},
  };
  char pattern[] = "/tmp/station-stderr-XXXXXX";
  int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  close(fd);
  for (const Case& c : cases) {
    std::vector<std::string> argv = {STATION_PROGRAM};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    testprocess::Process p = testprocess::spawn(argv, {}, pattern);
    std::string out;
    EXPECT_EQ(testprocess::finish(p, &out, "quenmar-station"), c.code) << c.options[0];
    std::ifstream f(pattern);
    std::stringstream error;
    error << f.rdbuf();
    EXPECT_EQ(out.substr(0, c.out.size()), c.out) << c.options[0];
    if (c.out.empty()) {
      EXPECT_EQ(out, "") << c.options[0];
    }
    EXPECT_EQ(error.str(), c.error) << c.options[0];
  }
  unlink(pattern);
}

}  // namespace
