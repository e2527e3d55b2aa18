// The console key read of the C runtime: one key from standard input,
// without echo and without Enter when it is a terminal; SIGINT or SIGTERM
// while it waits count as a key, the end of the input does not. The input is
// shared with the terminal prompts of message boxes and dialogs: whoever
// holds the console input lock reads, so a prompt's answer never reaches a
// waiting _getch.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "model/usermodel.h"
#include "model/windows.h"

namespace {

struct ConsoleInput {
  std::mutex lock;
  std::atomic<int> promptsWaiting{0};
  // Under the lock: a waiting _getch keeps the terminal raw from its first
  // look until it returns or a prompt takes the input, so that a key typed
  // between two looks is never echoed; `saved` is the mode it found.
  bool rawForKey = false;
  termios saved;
};
ConsoleInput& consoleInput() {
  static auto* input = new ConsoleInput;
  return *input;
}

// Under the lock: the terminal's mode back as _getch found it.
void restoreTerminal(ConsoleInput& input) {
  if (!input.rawForKey) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &input.saved);
  input.rawForKey = false;
}

// How long a prompt may wait for a waiting _getch to let the input go.
const int pollMs = 50;

}  // namespace

namespace usermodel {

// A prompt says it waits, so that _getch lets the input go at its next look
// and does not take it again first; it gets the terminal as _getch found it.
void lockConsoleInput() {
  ConsoleInput& input = consoleInput();
  ++input.promptsWaiting;
  input.lock.lock();
  --input.promptsWaiting;
  restoreTerminal(input);
}
void unlockConsoleInput() { consoleInput().lock.unlock(); }

}  // namespace usermodel

namespace {

// The stop signals wake a waiting _getch through this pipe.
int stopSignalPipe[2] = {-1, -1};

void noteStopSignal(int) {
  int saved = errno;
  char signalled = 1;
  ssize_t ignored = ::write(stopSignalPipe[1], &signalled, 1);
  (void)ignored;
  errno = saved;
}

// SIGINT, SIGTERM, SIGHUP and SIGQUIT are a key press while _getch waits: a
// console-mode run stopped by its signal still goes through its stop order.
struct StopSignalsAsKey {
  static constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  struct sigaction previous[4];
  StopSignalsAsKey() {
    static std::once_flag made;
    std::call_once(made, [] {
      if (::pipe2(stopSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) stopSignalPipe[0] = stopSignalPipe[1] = -1;
    });
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = noteStopSignal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 4; ++i) ::sigaction(signals[i], &action, &previous[i]);
  }
  ~StopSignalsAsKey() {
    for (int i = 0; i < 4; ++i) ::sigaction(signals[i], &previous[i], nullptr);
  }
  bool signalled() {
    char drained[16];
    return stopSignalPipe[0] >= 0 && ::read(stopSignalPipe[0], drained, sizeof drained) > 0;
  }
};

}  // namespace

int _getch() {
  StopSignalsAsKey stopSignals;
  ConsoleInput& input = consoleInput();
  bool inputEnded = false;
  for (;;) {
    // While a prompt or a dialog holds the input, or waits for it, a stop
    // signal is still a key.
    std::unique_lock<std::mutex> lock(input.lock, std::defer_lock);
    if (input.promptsWaiting.load() == 0) lock.try_lock();
    if (!lock.owns_lock()) {
      pollfd p = {stopSignalPipe[0], POLLIN, 0};
      if (::poll(&p, 1, pollMs) > 0 && stopSignals.signalled()) return 0x03;
      continue;
    }
    // On a terminal a key counts without Enter and is not echoed.
    if (!inputEnded && !input.rawForKey && ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &input.saved) == 0) {
      termios raw = input.saved;
      raw.c_lflag &= ~(ICANON | ECHO);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
      input.rawForKey = true;
    }
    pollfd p[2] = {{stopSignalPipe[0], POLLIN, 0}, {inputEnded ? -1 : STDIN_FILENO, POLLIN, 0}};
    int ready = ::poll(p, 2, pollMs);
    int pollError = errno;
    bool key = ready > 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    unsigned char c = 0;
    ssize_t n = 0;
    if (key) {
      do {
        n = ::read(STDIN_FILENO, &c, 1);
      } while (n < 0 && errno == EINTR);
    }
    bool failed = ready < 0 && pollError != EINTR;
    bool signalled = stopSignals.signalled();
    if (failed || signalled || (key && n == 1)) {
      restoreTerminal(input);
      return failed ? 0x1A : signalled ? 0x03 : c;  // a stop signal as Ctrl-C on a console
    }
    if (!key) continue;
    // The end of the input is no key: nobody is there to press one, so a run
    // from a script waits for its stop signal instead.
    restoreTerminal(input);
    inputEnded = true;
  }
}
