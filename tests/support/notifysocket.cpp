/*
 * Binds a Unix datagram socket to a path of its own and reads the messages sent to it. The
 * constructor picks and binds the path, next() waits for one datagram, and until() gathers
 * datagrams until one holds the text. A failed bind leaves fd at -1, so both readers then return
 * at once. The destructor closes the socket and removes the path.
 */
#include "notifysocket.h"

#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>

namespace testnotify {

NotifySocket::NotifySocket() {
  static std::atomic<int> made{0};
  // The per-process counter keeps each instance's path apart within one test run, and the unlink
  // clears a file left at the same path by an earlier process with the same pid.
  path = "/tmp/notify-test-" + std::to_string(getpid()) + "-" + std::to_string(made++);
  unlink(path.c_str());
  fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    fd = -1;
  }
}

NotifySocket::~NotifySocket() {
  if (fd >= 0) close(fd);
  unlink(path.c_str());
}

std::string NotifySocket::next() {
  pollfd p = {fd, POLLIN, 0};
  // A poll time-out, a poll error and a socket that never bound all give "", the same as an empty
  // datagram.
  if (fd < 0 || poll(&p, 1, 10000) != 1) return "";
  char message[4096];
  ssize_t n = recv(fd, message, sizeof message, 0);
  return n > 0 ? std::string(message, (size_t)n) : "";
}

std::string NotifySocket::until(const std::string& text) {
  std::string seen;
  // An empty result from next() ends the loop, so a time-out returns everything seen so far, even
  // without a match.
  for (std::string m = next(); !m.empty(); m = next()) {
    seen += m + "|";
    if (m.find(text) != std::string::npos) break;
  }
  return seen;
}

}  // namespace testnotify
