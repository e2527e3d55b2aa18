// The console key read of the C runtime: one key from standard input,
// without echo when it is a terminal.
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "model/windows.h"

int _getch() {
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
