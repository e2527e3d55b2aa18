#include "peers.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace station {

namespace {

const size_t chunk = 64 * 1024;
const uint64_t mebibyte = 1 << 20;

bool sendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= (size_t)n;
  }
  return true;
}

}  // namespace

void echoPeer(int fd) {
  static thread_local char buffer[chunk];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !sendAll(fd, buffer, (size_t)n)) return;
  }
}

void sinkPeer(int fd) {
  static thread_local char buffer[chunk];
  uint64_t taken = 0;
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    uint64_t before = taken / mebibyte;
    taken += (uint64_t)n;
    for (uint64_t i = before; i < taken / mebibyte; ++i) {
      if (!sendAll(fd, "K", 1)) return;
    }
  }
}

void sourcePeer(int fd) {
  static thread_local char pattern[chunk];
  for (size_t i = 0; i < chunk; ++i) pattern[i] = (char)(i * 7);
  while (sendAll(fd, pattern, sizeof pattern)) {
  }
}

}  // namespace station
