// A program of the product run as a child process with pipes on its
// standard input and output, and waited for within a bound: a child that
// does not end in time is killed, and the test fails saying what it waited
// for, instead of sitting until ctest's own time-out.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace testprocess {

struct Process {
  pid_t pid = -1;
  int input = -1;   // the child's standard input
  int output = -1;  // its standard output
};

// Its standard error goes to `errorPath` when one is given (else it is the
// test's own).
inline Process spawn(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                     const std::string& errorPath = std::string()) {
  int in[2], out[2];
  Process p;
  if (pipe(in) != 0) return p;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return p;
  }
  p.pid = fork();
  if (p.pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    if (!errorPath.empty()) {
      int error = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (error >= 0) dup2(error, STDERR_FILENO);
    }
    close(in[1]);
    close(out[0]);
    for (const std::string& e : environment) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  p.input = in[1];
  p.output = out[0];
  return p;
}

// Milliseconds from now to `deadline` (negative once it has passed).
inline int msUntil(std::chrono::steady_clock::time_point deadline) {
  return (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
}

// Reads the running child's output into `output` until it holds `text`, for
// up to `boundMs`: true once it does (what came with it stays in `output`,
// for finish() to add to).
inline bool readUntil(Process& p, std::string* output, const std::string& text, int boundMs = 20000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  char buffer[4096];
  while (output->find(text) == std::string::npos) {
    int left = msUntil(deadline);
    if (left <= 0) return false;
    pollfd fd = {p.output, POLLIN, 0};
    if (poll(&fd, 1, left) <= 0) continue;
    ssize_t n = read(p.output, buffer, sizeof buffer);
    if (n <= 0) return false;
    output->append(buffer, (size_t)n);
  }
  return true;
}

// Closes the child's input, reads its output to the end and waits for it:
// the exit code, or -1 when it did not end normally. A child still running
// after `boundMs` is killed, and the test fails naming `what`.
inline int finish(Process& p, std::string* output, const char* what, int boundMs = 30000) {
  close(p.input);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  bool killed = false;
  char buffer[4096];
  for (;;) {
    int left = msUntil(deadline);
    if (left <= 0 && !killed) {
      kill(p.pid, SIGKILL);
      killed = true;
      ADD_FAILURE() << what << ": the program had not ended after " << boundMs << " ms and was killed; its output:\n"
                    << *output;
    }
    pollfd fd = {p.output, POLLIN, 0};
    int ready = poll(&fd, 1, killed ? 1000 : left);
    if (ready < 0) continue;
    if (ready == 0) {
      if (killed) break;
      continue;
    }
    ssize_t n = read(p.output, buffer, sizeof buffer);
    if (n <= 0) break;
    output->append(buffer, (size_t)n);
  }
  close(p.output);
  int status = 0;
  waitpid(p.pid, &status, 0);
  if (killed) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testprocess
