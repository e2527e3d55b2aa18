// A program run in a tmux pane of the test's own, for what a person at a
// terminal sees and types: the screen as text, keys sent as tmux names them.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "terminalmode.h"

namespace testtmux {

inline std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

inline bool installed() { return !run("command -v tmux").empty(); }

struct Pane {
  std::string tmux;
  // `command` is run by the shell in a pane of `columns` x `rows`.
  explicit Pane(const std::string& command, int columns = 100, int rows = 30) {
    tmux = "tmux -L quenmar-test-" + std::to_string(getpid());
    run(tmux + " new-session -d -s test -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " '" +
        command + "' 2>&1");
  }
  ~Pane() { run(tmux + " kill-server 2>/dev/null"); }
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;

  std::string screen() { return run(tmux + " capture-pane -p -t test 2>/dev/null"); }
  void keys(const std::string& keys) { run(tmux + " send-keys -t test " + keys); }
  // Waits up to 10 s for the text to be on the screen.
  bool waitFor(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (screen().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  // Waits up to 10 s for the pane's program to take keys one by one without
  // echo (its terminal out of canonical mode and echo), so that a key sent
  // then is read as a key, not echoed as a line's first character.
  bool waitForKeyWait() {
    std::string tty = run(tmux + " display -p -t test '#{pane_tty}' 2>/dev/null");
    tty.erase(tty.find_last_not_of("\r\n") + 1);
    int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    bool waiting = terminalmode::waitForKeyMode(fd);
    ::close(fd);
    return waiting;
  }
  // Waits up to 10 s for the text to leave the screen.
  bool waitUntilGone(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (screen().find(text) != std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
};

}  // namespace testtmux
