// A terminal's line mode as a program on it has set it: whether keys are
// held until Enter and echoed, and a wait for a program to take them one by
// one without echo (as a key wait does).
#pragma once

#include <termios.h>

#include <chrono>
#include <thread>

namespace terminalmode {

// ICANON and ECHO as set on the terminal `fd`; 0 once keys go one by one
// without echo.
inline tcflag_t lineMode(int fd) {
  termios t;
  if (::tcgetattr(fd, &t) != 0) return ICANON | ECHO;
  return t.c_lflag & (ICANON | ECHO);
}

// Waits up to `boundMs` for keys on `fd` to go one by one without echo.
inline bool waitForKeyMode(int fd, int boundMs = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (lineMode(fd) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace terminalmode
