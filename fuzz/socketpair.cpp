/*
 * Puts the given bytes into a local socket pair, then shuts the writing end, so the reader gets
 * them and then the end of the stream.
 */
#include "socketpair.h"

#include <sys/socket.h>
#include <unistd.h>

bool socketPairHolding(const void* bytes, size_t size, int fds[2]) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  // A larger send buffer, so the single write can hold bigger inputs before anything reads.
  int buffer = 512 * 1024;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  if (size > 0 && write(fds[1], bytes, size) != (ssize_t)size) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  shutdown(fds[1], SHUT_WR);
  return true;
}
