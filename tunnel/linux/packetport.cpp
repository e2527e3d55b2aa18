#include "packetport.h"

#include "portdir.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

namespace {

bool addressOf(const std::string& path, sockaddr_un* address) {
  memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path) return false;
  memcpy(address->sun_path, path.data(), path.size());
  return true;
}

}  // namespace

bool PacketListener::create(const std::string& path, std::string* error) {
  path_ = path;
  std::string fresh = path + ".new";
  sockaddr_un address;
  if (!addressOf(fresh, &address)) {
    *error = "the path is too long for a socket: " + fresh;
    return false;
  }
  fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) {
    *error = std::string("socket: ") + strerror(errno);
    return false;
  }
  unlink(fresh.c_str());
  // Every message then carries its sender's credentials, an empty one too:
  // that is how it is told from the end of the connection (both read as 0
  // bytes). The connections accepted inherit it.
  int on = 1;
  setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 16) != 0) {
    *error = "cannot listen at " + path + ": " + strerror(errno);
    unlink(fresh.c_str());
    close(fd_);
    fd_ = -1;
    return false;
  }
  // Connecting takes write access to the socket's file: its owner, group
  // and mode say who may use the port, before its path leads to it.
  accessNote_.clear();
  if (!applyPortAccess(-1, fresh, error, &accessNote_) || rename(fresh.c_str(), path.c_str()) != 0) {
    if (error->empty()) *error = "cannot listen at " + path + ": " + strerror(errno);
    unlink(fresh.c_str());
    close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

void PacketListener::destroy() {
  if (fd_ < 0) return;
  unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
}

int PacketListener::accept() const {
  int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (c >= 0) {
    // Room for a burst of messages while the program is busy.
    int size = 1 << 20;
    setsockopt(c, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  return c;
}

namespace {

// One message, or a look at the next one (peek): its whole length, -1 when
// none waits, -2 at the end of the connection.
int receive(int fd, char* buffer, int size, int flags) {
  iovec part = {buffer, (size_t)size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  msghdr m = {};
  m.msg_iov = &part;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  ssize_t n = recvmsg(fd, &m, MSG_DONTWAIT | MSG_TRUNC | flags);
  if (n < 0) return errno == EAGAIN || errno == EINTR ? -1 : -2;
  // A message, empty or not, carries its sender's credentials; the end of
  // the connection carries none.
  if (n == 0 && CMSG_FIRSTHDR(&m) == nullptr) return -2;
  return (int)n;
}

}  // namespace

Received receiveMessage(int fd, char* buffer, int size, int* length) {
  *length = receive(fd, buffer, size, 0);
  if (*length == -1) return Received::none;
  if (*length == -2) return Received::gone;
  return Received::message;
}

bool messageWaits(int fd) {
  char byte;
  return receive(fd, &byte, 1, MSG_PEEK) >= 0;
}

bool sendMessage(int fd, const char* data, int size, int stopFd, int boundMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  pollfd fds[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
  for (;;) {
    ssize_t n = send(fd, data, (size_t)size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return true;
    if (errno != EAGAIN && errno != EINTR) return false;
    int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                   .count();
    if (left <= 0) return false;
    if (poll(fds, 2, left) < 0 && errno != EINTR) return false;
    if (fds[1].revents != 0 || (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return false;
  }
}

void disconnect(int fd) { shutdown(fd, SHUT_RDWR); }
void closeConnection(int fd) { close(fd); }

bool waitWatches(Watch* watches, int count) {
  pollfd fds[64];
  if (count > 64) return false;
  for (int i = 0; i < count; ++i) fds[i] = pollfd{watches[i].fd, (short)(watches[i].wantInput ? POLLIN : 0), 0};
  int n;
  do {
    n = poll(fds, (nfds_t)count, -1);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  for (int i = 0; i < count; ++i) {
    watches[i].input = (fds[i].revents & POLLIN) != 0;
    watches[i].gone = (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
  return true;
}
