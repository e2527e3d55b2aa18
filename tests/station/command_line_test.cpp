// The station simulator's command line: --help on standard output, and a
// malformed option named on standard error with the usage, exit code 2.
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
  std::string error;  // the start of standard error
};

TEST(StationCommandLine, SaysWhatIsWrongWithAnOption) {
  const Case cases[] = {
      {{"--help"}, 0, "usage: quenmar-station [options]\n", ""},
      {{"--bogus"}, 2, "", "quenmar-station: unknown option --bogus\nusage:"},
      {{"--port"}, 2, "", "quenmar-station: --port needs a value\nusage:"},
      {{"--port", "70000"}, 2, "", "quenmar-station: invalid value \"70000\" for --port\nusage:"},
      {{"--peer", "sing"}, 2, "", "quenmar-station: invalid value \"sing\" for --peer\nusage:"},
      {{"stray"}, 2, "", "quenmar-station: unexpected argument \"stray\"\nusage:"},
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
    EXPECT_EQ(error.str().substr(0, c.error.size()), c.error) << c.options[0];
  }
  unlink(pattern);
}

}  // namespace
