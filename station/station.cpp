#include "station.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace station {

namespace {
const size_t maxRequestBytes = 64 * 1024;
}

struct Connection {
  int fd = -1;
  std::thread thread;
  std::atomic<bool> done{false};
};

struct Station {
  Config config;
  int listenFd = -1;
  int wakePipe[2] = {-1, -1};  // written by stop() to end the accept loop at once
  uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptThread;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> requests;
  std::string tunnelBytes;
  std::list<std::unique_ptr<Connection>> connections;
};

namespace {

bool sendAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    length -= (size_t)n;
  }
  return true;
}

// Reads up to the blank line that ends the request, byte by byte so that the
// tunnel bytes behind it stay in the socket.
bool readRequest(int fd, std::string* request) {
  char c;
  while (request->size() < maxRequestBytes) {
    if (::recv(fd, &c, 1, 0) != 1) return false;
    request->push_back(c);
    size_t n = request->size();
    if (n >= 2 && request->compare(n - 2, 2, "\n\n") == 0) return true;
    if (n >= 4 && request->compare(n - 4, 4, "\r\n\r\n") == 0) return true;
  }
  return false;
}

void serve(Station* s, int fd) {
  std::string request;
  bool complete = readRequest(fd, &request);
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->requests.push_back(request);
  }
  s->changed.notify_all();
  if (!complete) return;

  if (!sendAll(fd, s->config.answer.data(), s->config.answer.size())) return;
  if (!sendAll(fd, s->config.tunnelBytes.data(), s->config.tunnelBytes.size())) return;
  if (s->config.after == AfterAnswer::Close) {
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      s->tunnelBytes.append(buffer, (size_t)n);
    }
    s->changed.notify_all();
    if (s->config.after == AfterAnswer::Echo && !sendAll(fd, buffer, (size_t)n)) break;
  }
}

void serveConnection(Station* s, Connection* c) {
  serve(s, c->fd);
  c->done.store(true);
}

// Joins and closes the connections that have ended (under the mutex).
void reapConnections(Station* s) {
  for (auto it = s->connections.begin(); it != s->connections.end();) {
    if ((*it)->done.load()) {
      (*it)->thread.join();
      ::close((*it)->fd);
      it = s->connections.erase(it);
    } else {
      ++it;
    }
  }
}

void acceptLoop(Station* s) {
  while (!s->stopping.load()) {
    pollfd p[2] = {{s->listenFd, POLLIN, 0}, {s->wakePipe[0], POLLIN, 0}};
    if (::poll(p, 2, -1) <= 0 || p[1].revents != 0) continue;
    int fd = ::accept4(s->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->stopping.load()) {
      ::close(fd);
      break;
    }
    reapConnections(s);
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->thread = std::thread(serveConnection, s, c.get());
    s->connections.push_back(std::move(c));
  }
}

}  // namespace

Station* start(const Config& config, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  if (::bind(fd, (sockaddr*)&address, sizeof address) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, (sockaddr*)&address, &length) != 0) {
    ::close(fd);
    return nullptr;
  }
  Station* s = new Station;
  if (::pipe2(s->wakePipe, O_CLOEXEC) != 0) {
    ::close(fd);
    delete s;
    return nullptr;
  }
  s->config = config;
  s->listenFd = fd;
  s->port = ntohs(address.sin_port);
  s->acceptThread = std::thread(acceptLoop, s);
  return s;
}

uint16_t port(const Station* s) { return s->port; }

std::string address(const Station* s) { return "127.0.0.1:" + std::to_string(s->port); }

std::vector<std::string> requests(Station* s, size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(s->mutex);
  s->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return s->requests.size() >= count; });
  return s->requests;
}

std::string receivedTunnelBytes(Station* s) {
  std::lock_guard<std::mutex> lock(s->mutex);
  return s->tunnelBytes;
}

void stop(Station* s) {
  if (s == nullptr) return;
  s->stopping.store(true);
  char wake = 1;
  if (::write(s->wakePipe[1], &wake, 1) != 1) {
    // The pipe is empty and ours; a failed write leaves nothing to recover.
  }
  s->acceptThread.join();
  std::list<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    for (auto& c : s->connections) ::shutdown(c->fd, SHUT_RDWR);
    connections.swap(s->connections);
  }
  for (auto& c : connections) {
    c->thread.join();
    ::close(c->fd);
  }
  ::close(s->listenFd);
  ::close(s->wakePipe[0]);
  ::close(s->wakePipe[1]);
  delete s;
}

}  // namespace station
