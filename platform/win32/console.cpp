// The console key read of the C runtime: one key from standard input,
// without echo when it is a terminal. The input is shared with the terminal
// prompt of message boxes (messagebox.cpp): whoever holds the console input
// lock reads, so a prompt's answer never reaches a waiting _getch.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "model/usermodel.h"
#include "model/windows.h"

namespace {

std::mutex& consoleInput() {
  static auto* lock = new std::mutex;
  return *lock;
}

// How long _getch leaves the input to a prompt between two looks.
const int pollMs = 50;

}  // namespace

namespace usermodel {

void lockConsoleInput() { consoleInput().lock(); }
void unlockConsoleInput() { consoleInput().unlock(); }

}  // namespace usermodel

int _getch() {
  for (;;) {
    std::lock_guard<std::mutex> lock(consoleInput());
    pollfd p = {STDIN_FILENO, POLLIN, 0};
    int ready = ::poll(&p, 1, pollMs);
    if (ready < 0 && errno != EINTR) return 0x1A;
    if (ready <= 0) continue;

    termios saved;
    bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
      termios raw = saved;
      raw.c_lflag &= ~(ICANON | ECHO);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    unsigned char c = 0;
    ssize_t n;
    do {
      n = ::read(STDIN_FILENO, &c, 1);
    } while (n < 0 && errno == EINTR);
    if (terminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // The end of the input counts as a key: nobody is left to press one.
    return n == 1 ? c : 0x1A;
  }
}
