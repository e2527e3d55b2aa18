#include "stopsignal.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <unistd.h>

StopSignal::StopSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
StopSignal::~StopSignal() {
  if (fd_ >= 0) close(fd_);
}
void StopSignal::set() {
  uint64_t one = 1;
  ssize_t n = write(fd_, &one, sizeof one);
  (void)n;
}
void StopSignal::clear() {
  uint64_t value;
  ssize_t n = ::read(fd_, &value, sizeof value);
  (void)n;
}

int waitForAny(const int* fds, int count) {
  pollfd p[4];
  if (count > 4) return -1;
  for (int i = 0; i < count; ++i) p[i] = pollfd{fds[i], POLLIN, 0};
  for (;;) {
    if (poll(p, (nfds_t)count, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    for (int i = 0; i < count; ++i) {
      if (p[i].revents != 0) return i;
    }
  }
}
