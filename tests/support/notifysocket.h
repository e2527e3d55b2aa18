// A datagram socket where systemd listens for a notify service's messages
// (NOTIFY_SOCKET), for tests that run a program as systemd would. Kept apart
// from the model's socket headers, which name the same constants.
#pragma once

#include <string>

namespace testnotify {

struct NotifySocket {
  std::string path;
  int fd = -1;
  NotifySocket();
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;
  // The next message, or "" after 10 s.
  std::string next();
  // Messages until one holds `text`: all of them, each followed by '|'.
  std::string until(const std::string& text);
};

}  // namespace testnotify
