#include "station.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "peers.h"
#include "servlet.h"

namespace station {

namespace {
const size_t maxRequestBytes = 64 * 1024;
}

// Shared by its thread's station list entry and any sendToTunnel under way;
// the socket closes with the last of them.
struct Connection {
  ~Connection() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  std::thread thread;
  std::atomic<bool> done{false};
  bool tunnel = false;   // under the station's mutex
  std::string tunnelPath;
  std::mutex sendLock;   // the peer and sendToTunnel both send
};

struct Station {
  Config config;
  int listenFd = -1;
  int wakePipe[2] = {-1, -1};  // written by stop() to end the accept loop at once
  int backlogFiller = -1;      // stallConnectsOnceTunnelOpen
  uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptThread;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Request> requests;
  std::string tunnelBytes;
  std::vector<std::string> frames;
  size_t tunnelsOpened = 0;
  bool acceptStalled = false;  // stallConnectsOnceTunnelOpen has taken effect
  std::list<std::shared_ptr<Connection>> connections;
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

bool sendOn(Connection* c, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(c->sendLock);
  return sendAll(c->fd, bytes.data(), bytes.size());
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

int64_t sinceStart(Station* s) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - s->started).count();
}

// Waits until the client closes or the station stops.
void holdUntilClosed(int fd) {
  char buffer[256];
  while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
}

// The same without reading anything: what the client sends stays unread.
void holdWithoutReading(int fd) {
  for (;;) {
    pollfd p = {fd, POLLRDHUP, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
    if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) return;
  }
}

void notify(Station* s) { s->changed.notify_all(); }

// Sleeps ms, or less when the station stops; false once it stops.
bool sleepUnlessStopping(Station* s, int ms) {
  std::unique_lock<std::mutex> lock(s->mutex);
  return !s->changed.wait_for(lock, std::chrono::milliseconds(ms), [s] { return s->stopping.load(); });
}

// Sends the answer as the fault says; true when it went out whole and the
// exchange goes on.
bool sendAnswer(Station* s, Connection* c, const Answer& answer) {
  switch (answer.fault) {
    case AnswerFault::None:
      return sendOn(c, answer.bytes);
    case AnswerFault::Silent:
      holdUntilClosed(c->fd);
      return false;
    case AnswerFault::Partial:
      if (sendOn(c, s->config.partialAnswer)) holdUntilClosed(c->fd);
      return false;
    case AnswerFault::EndlessSpaces: {
      const std::string spaces(4096, ' ');
      bool sent = sendOn(c, "HTTP/1.0");
      while (sent && !s->stopping.load()) sent = sendOn(c, spaces);
      return false;
    }
    case AnswerFault::Drip:
      for (char byte : answer.bytes) {
        if (!sleepUnlessStopping(s, s->config.dripMs) || !sendOn(c, std::string(1, byte))) return false;
      }
      return true;
  }
  return false;
}

// Once a tunnel is open: no more accepts, and a backlog of none that one
// connection of the station's own fills, so that further connects hang.
void stallConnects(Station* s) {
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->acceptStalled) return;
    s->acceptStalled = true;
  }
  ::listen(s->listenFd, 0);
  s->backlogFiller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(s->port);
  ::connect(s->backlogFiller, (sockaddr*)&address, sizeof address);
  char wake = 1;
  if (::write(s->wakePipe[1], &wake, 1) != 1) {
    // The accept loop looks at acceptStalled on its next wake-up anyway.
  }
}

// The tunnel's peer: records what arrives and echoes or holds.
void carryTunnel(Station* s, Connection* c) {
  std::string pending;  // LON mode: bytes of a frame not yet complete
  size_t received = 0;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(c->fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received += (size_t)n;
    std::vector<std::string> complete;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      if (s->config.record) s->tunnelBytes.append(buffer, (size_t)n);
      if (s->config.lonFrames) {
        pending.append(buffer, (size_t)n);
        while (!pending.empty() && pending.size() >= 1 + (size_t)(unsigned char)pending[0]) {
          size_t length = (unsigned char)pending[0];
          complete.push_back(pending.substr(1, length));
          pending.erase(0, 1 + length);
        }
        if (s->config.record) s->frames.insert(s->frames.end(), complete.begin(), complete.end());
      }
    }
    notify(s);
    if (s->config.after == AfterAnswer::Echo) {
      bool sent = true;
      if (s->config.lonFrames) {
        for (const std::string& frame : complete) {
          sent = sent && sendOn(c, std::string(1, (char)frame.size()) + frame);
        }
      } else {
        sent = sendOn(c, std::string(buffer, (size_t)n));
      }
      if (!sent) break;
    }
    if (s->config.closeAfterBytes != 0 && received >= s->config.closeAfterBytes) break;
  }
}

// What the tunnel's peer does once the tunnel is open. A station that
// records nothing echoes through the lean peer.
void carryAfterAnswer(Station* s, Connection* c) {
  switch (s->config.after) {
    case AfterAnswer::Deaf: holdWithoutReading(c->fd); break;
    case AfterAnswer::Sink: sinkPeer(c->fd); break;
    case AfterAnswer::Source: sourcePeer(c->fd); break;
    case AfterAnswer::Echo:
      if (!s->config.record && s->config.closeAfterBytes == 0) {
        echoPeer(c->fd);
        break;
      }
      carryTunnel(s, c);
      break;
    default: carryTunnel(s, c); break;
  }
}

void serve(Station* s, Connection* c) {
  if (s->config.raw) {
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      c->tunnel = true;
      ++s->tunnelsOpened;
    }
    carryAfterAnswer(s, c);
    ::shutdown(c->fd, SHUT_RDWR);
    return;
  }
  std::string text;
  bool complete = readRequest(c->fd, &text);
  Request request = parseRequest(text);
  request.atMs = sinceStart(s);
  Answer answer;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    answer = complete ? decide(s->config, request, [s](const std::string& path) {
      for (auto& other : s->connections) {
        if (other->tunnel && other->tunnelPath == path) return true;
      }
      return false;
    }) : Answer{};
    request.status = answer.status;
    s->requests.push_back(request);
    if (answer.opensTunnel) {
      c->tunnel = true;
      c->tunnelPath = request.path;
      ++s->tunnelsOpened;
    }
  }
  notify(s);
  if (s->config.onRequest) s->config.onRequest(request);
  if (!complete) return;
  if (!sendAnswer(s, c, answer)) return;
  if (!answer.opensTunnel && !s->config.canned) {
    ::shutdown(c->fd, SHUT_RDWR);
    return;
  }
  if (!s->config.greeting.empty() && !sendOn(c, s->config.greeting)) return;
  if (s->config.after == AfterAnswer::Close) {
    ::shutdown(c->fd, SHUT_RDWR);
    return;
  }
  if (s->config.stallConnectsOnceTunnelOpen && answer.opensTunnel) stallConnects(s);
  carryAfterAnswer(s, c);
  if (s->config.holdPathMs > 0) {
    ::shutdown(c->fd, SHUT_RDWR);
    std::this_thread::sleep_for(std::chrono::milliseconds(s->config.holdPathMs));
  }
  // The path is free again before the client sees this end close.
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    c->tunnel = false;
  }
  notify(s);
  ::shutdown(c->fd, SHUT_RDWR);
}

void serveConnection(Station* s, Connection* c) {
  serve(s, c);
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    c->tunnel = false;
  }
  c->done.store(true);
  notify(s);
}

// Joins and closes the connections that have ended (under the mutex).
void reapConnections(Station* s) {
  for (auto it = s->connections.begin(); it != s->connections.end();) {
    if ((*it)->done.load()) {
      (*it)->thread.join();
      it = s->connections.erase(it);
    } else {
      ++it;
    }
  }
}

void acceptLoop(Station* s) {
  while (!s->stopping.load()) {
    bool stalled;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      stalled = s->acceptStalled;
    }
    // While connects are stalled only the stop is waited for.
    pollfd p[2] = {{s->wakePipe[0], POLLIN, 0}, {s->listenFd, POLLIN, 0}};
    if (::poll(p, stalled ? 1 : 2, -1) <= 0) continue;
    if (p[0].revents != 0) {
      char drained;
      if (::read(s->wakePipe[0], &drained, 1) < 0) {
        // Nothing was there after all.
      }
      continue;
    }
    int fd = ::accept4(s->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->stopping.load()) {
      ::close(fd);
      break;
    }
    reapConnections(s);
    auto c = std::make_shared<Connection>();
    c->fd = fd;
    c->thread = std::thread(serveConnection, s, c.get());
    s->connections.push_back(std::move(c));
  }
}

template <class Done>
void waitUntil(Station* s, int timeoutMs, Done done) {
  std::unique_lock<std::mutex> lock(s->mutex);
  s->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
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
  waitUntil(s, timeoutMs, [&] { return s->requests.size() >= count; });
  std::lock_guard<std::mutex> lock(s->mutex);
  std::vector<std::string> texts;
  for (const Request& r : s->requests) texts.push_back(r.text);
  return texts;
}

std::vector<Request> requestLog(Station* s) {
  std::lock_guard<std::mutex> lock(s->mutex);
  return s->requests;
}

std::vector<Request> waitForRequests(Station* s, const std::string& method, size_t count, int timeoutMs) {
  auto matching = [&] {
    std::vector<Request> found;
    for (const Request& r : s->requests) {
      if (r.method == method) found.push_back(r);
    }
    return found;
  };
  waitUntil(s, timeoutMs, [&] { return matching().size() >= count; });
  std::lock_guard<std::mutex> lock(s->mutex);
  return matching();
}

std::string receivedTunnelBytes(Station* s) {
  std::lock_guard<std::mutex> lock(s->mutex);
  return s->tunnelBytes;
}

std::string waitForTunnelBytes(Station* s, size_t count, int timeoutMs) {
  waitUntil(s, timeoutMs, [&] { return s->tunnelBytes.size() >= count; });
  return receivedTunnelBytes(s);
}

std::vector<std::string> receivedFrames(Station* s) {
  std::lock_guard<std::mutex> lock(s->mutex);
  return s->frames;
}

std::vector<std::string> waitForFrames(Station* s, size_t count, int timeoutMs) {
  waitUntil(s, timeoutMs, [&] { return s->frames.size() >= count; });
  return receivedFrames(s);
}

bool sendToTunnel(Station* s, const std::string& bytes) {
  std::shared_ptr<Connection> newest;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    for (auto& c : s->connections) {
      if (c->tunnel) newest = c;
    }
  }
  // Sent without the station lock: a client that reads slowly must not
  // hold up the other connections.
  return newest != nullptr && sendOn(newest.get(), bytes);
}

void closeTunnels(Station* s) {
  std::lock_guard<std::mutex> lock(s->mutex);
  for (auto& c : s->connections) {
    if (c->tunnel) ::shutdown(c->fd, SHUT_RDWR);
  }
}

size_t openTunnels(Station* s) {
  std::lock_guard<std::mutex> lock(s->mutex);
  size_t open = 0;
  for (auto& c : s->connections) open += c->tunnel ? 1 : 0;
  return open;
}

size_t tunnelsOpened(Station* s) {
  std::lock_guard<std::mutex> lock(s->mutex);
  return s->tunnelsOpened;
}

bool waitForOpenTunnels(Station* s, size_t count, int timeoutMs) {
  bool reached = false;
  waitUntil(s, timeoutMs, [&] {
    size_t open = 0;
    for (auto& c : s->connections) open += c->tunnel ? 1 : 0;
    reached = open == count;
    return reached;
  });
  return reached;
}

void stop(Station* s) {
  if (s == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->stopping.store(true);
  }
  s->changed.notify_all();
  char wake = 1;
  if (::write(s->wakePipe[1], &wake, 1) != 1) {
    // The pipe is empty and ours; a failed write leaves nothing to recover.
  }
  s->acceptThread.join();
  std::list<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    for (auto& c : s->connections) ::shutdown(c->fd, SHUT_RDWR);
    connections = s->connections;
  }
  for (auto& c : connections) c->thread.join();
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->connections.clear();
  }
  connections.clear();
  ::close(s->listenFd);
  if (s->backlogFiller >= 0) ::close(s->backlogFiller);
  ::close(s->wakePipe[0]);
  ::close(s->wakePipe[1]);
  delete s;
}

}  // namespace station
