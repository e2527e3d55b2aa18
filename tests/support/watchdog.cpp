// A bound on every test of a binary: a test still running after it (a wait
// that never ends) is stopped with its name, instead of sitting until the
// test runner's own time-out without saying where. The bound is 240 s, or
// TEST_WATCHDOG_SECONDS. Linked into every test binary.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char message[512];
size_t messageLength = 0;

void expired(int) {
  ssize_t ignored = write(STDERR_FILENO, message, messageLength);
  (void)ignored;
  signal(SIGABRT, SIG_DFL);
  abort();
}

unsigned boundSeconds() {
  const char* text = std::getenv("TEST_WATCHDOG_SECONDS");
  long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return seconds > 0 ? (unsigned)seconds : 240;
}

struct Watchdog : testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo& test) override {
    unsigned seconds = boundSeconds();
    int n = std::snprintf(message, sizeof message,
                          "\n*** %s.%s is still running after %u s: a wait that never ended; stopped.\n",
                          test.test_suite_name(), test.name(), seconds);
    messageLength = n > 0 ? std::min((size_t)n, sizeof message - 1) : 0;
    signal(SIGALRM, expired);
    alarm(seconds);
  }
  void OnTestEnd(const testing::TestInfo&) override { alarm(0); }
};

const bool installed = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
  return true;
}();

}  // namespace
