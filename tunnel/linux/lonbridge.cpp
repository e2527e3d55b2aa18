#include "lonbridge.h"

#include <string.h>

#include <atomic>
#include <mutex>

#include "log.h"
#include "packetport.h"
#include "portsession.h"
#include "portstatus.h"
#include "portwait.h"
#include "pty.h"
#include "win32api.h"

namespace {

const int longestMessage = 255;
const int maxConnections = 32;
// A program that takes no message for this long is disconnected rather
// than holding every other connection's messages back.
const int deliveryBoundMs = 5000;

struct Bridge {
  std::string portName;
  std::string devicePath;
  PacketListener listener;
  HANDLE thread = nullptr;
  StopSignal stop;       // ends the bridge
  StopSignal signalled;  // the open finished, or the port failed

  // The connections; the receive thread delivers to them under the lock. A
  // connection whose program has gone stays until the messages it sent
  // before have gone to the port (`hungUp`; not watched until the port is
  // open, where its end shows again once they are read).
  std::mutex lock;
  int connections[maxConnections];
  bool hungUp[maxConnections];
  int count = 0;

  enum State { closed, opening, open } state = closed;
  HANDLE opener = nullptr;
  HANDLE receiver = nullptr;
  // The port, the stop of the session's waits (on the port, and the receive
  // thread's deliveries) and its failure, as in the serial bridge.
  PortSession session;
  HANDLE writeEvent = nullptr;
  char message[longestMessage + 1];
  char received[longestMessage];
};

Bridge* bridge = nullptr;

void deliver(Bridge& b, const char* data, int size) {
  std::lock_guard<std::mutex> hold(b.lock);
  for (int i = 0; i < b.count; ++i) {
    if (b.hungUp[i]) continue;
    if (!sendMessage(b.connections[i], data, size, b.session.stop.fd(), deliveryBoundMs)) {
      disconnect(b.connections[i]);  // the bridge thread sees it go and closes it
    }
  }
}

DWORD WINAPI receiveMain(LPVOID context) {
  Bridge& b = *static_cast<Bridge*>(context);
  OVERLAPPED o;
  memset(&o, 0, sizeof o);
  o.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  for (;;) {
    DWORD n = 0;
    bool issued =
        ReadFile(b.session.port, b.received, longestMessage, nullptr, &o) || GetLastError() == ERROR_IO_PENDING;
    PortWait outcome = issued ? waitForPortRequest(b.session.port, &o, b.session.stopEvent, &n) : PortWait::failed;
    if (outcome == PortWait::stopped || b.session.stopping.load()) break;
    if (outcome == PortWait::done) {
      statusReceived(n);
      deliver(b, b.received, (int)n);
      continue;
    }
    // A read that found no message within the port's LonTimeout fails so;
    // the next one waits again.
    if (issued && GetLastError() == ERROR_GEN_FAILURE) continue;
    b.session.fail(GetLastError());
    b.signalled.set();
    break;
  }
  CloseHandle(o.hEvent);
  return 0;
}

DWORD WINAPI openerMain(LPVOID context) {
  Bridge& b = *static_cast<Bridge*>(context);
  if (!b.session.open(b.devicePath) && !b.session.stopping.load()) {
    b.session.failure = GetLastError();
    b.session.logRefused(b.portName, "ending the connections");
  }
  b.signalled.set();
  return 0;
}

void removeConnection(Bridge& b, int i) {
  std::lock_guard<std::mutex> hold(b.lock);
  closeConnection(b.connections[i]);
  --b.count;
  b.connections[i] = b.connections[b.count];
  b.hungUp[i] = b.hungUp[b.count];
}

void endAllConnections(Bridge& b) {
  std::lock_guard<std::mutex> hold(b.lock);
  for (int i = 0; i < b.count; ++i) closeConnection(b.connections[i]);
  b.count = 0;
}

void startOpening(Bridge& b) {
  PortSession::logOpening(b.portName);
  b.session.reset();
  b.signalled.clear();
  b.opener = CreateThread(nullptr, 0, openerMain, &b, 0, nullptr);
  b.state = b.opener != nullptr ? Bridge::opening : Bridge::closed;
}

void joinOpener(Bridge& b) {
  joinCancellingOpen(b.opener);
  b.opener = nullptr;
}

void endSession(Bridge& b) {
  if (b.state == Bridge::closed) return;
  b.session.end(true);
  if (b.opener != nullptr) joinOpener(b);
  if (b.receiver != nullptr) {
    WaitForSingleObject(b.receiver, INFINITE);
    CloseHandle(b.receiver);
    b.receiver = nullptr;
  }
  if (b.session.port != INVALID_HANDLE_VALUE) {
    b.session.close();
    editionLog("%s: closed", b.portName.c_str());
  }
  b.state = Bridge::closed;
  b.signalled.clear();
  statusIdle();
}

// The open finished (or the port failed while open).
void onSignal(Bridge& b) {
  b.signalled.clear();
  if (b.state == Bridge::opening) {
    joinOpener(b);
    if (b.session.port == INVALID_HANDLE_VALUE) {
      b.state = Bridge::closed;
      statusIdle();
      endAllConnections(b);
      return;
    }
    b.state = Bridge::open;
    PortSession::logConnected(b.portName);
    b.receiver = CreateThread(nullptr, 0, receiveMain, &b, 0, nullptr);
    if (b.receiver == nullptr) b.session.fail(0);
  }
  if (b.session.failed.load()) {
    b.session.logFailure(b.portName, "ending the connections", "the bridge could not start its receive thread");
    endSession(b);
    endAllConnections(b);
  }
}

// One message of connection i to the port (one each time round, so that no
// connection holds the others back).
void forward(Bridge& b, int i) {
  int fd = b.connections[i];
  {
    int n = 0;
    Received got = receiveMessage(fd, b.message, sizeof b.message, &n);
    if (got == Received::none) return;
    if (got == Received::gone) {
      removeConnection(b, i);
      return;
    }
    if (n > longestMessage) {
      editionLog("%s: a message of %d bytes is longer than %d: that connection is ended", b.portName.c_str(), n,
                 longestMessage);
      removeConnection(b, i);
      return;
    }
    OVERLAPPED o;
    memset(&o, 0, sizeof o);
    o.hEvent = b.writeEvent;
    DWORD written = 0;
    PortWait outcome = writePort(b.session.port, b.message, (DWORD)n, &o, b.session.stopEvent, &written);
    if (outcome == PortWait::done) statusSent(written);
    if (outcome == PortWait::failed) {
      b.session.fail(GetLastError());
      onSignal(b);
    }
  }
}

DWORD WINAPI bridgeMain(LPVOID context) {
  Bridge& b = *static_cast<Bridge*>(context);
  Watch watches[3 + maxConnections];
  for (;;) {
    watches[0] = Watch{b.stop.fd(), true, false, false};
    watches[1] = Watch{b.signalled.fd(), true, false, false};
    watches[2] = Watch{b.listener.fd(), true, false, false};
    int n = b.count;
    bool open = b.state == Bridge::open;
    for (int i = 0; i < n; ++i) {
      // A hung-up connection would wake every wait until its messages can go.
      int fd = b.hungUp[i] && !open ? -1 : b.connections[i];
      watches[3 + i] = Watch{fd, open, false, false};
    }
    if (!waitWatches(watches, 3 + n) || watches[0].input) break;
    if (watches[1].input) onSignal(b);
    // From the last to the first, so that a removal moves only a connection
    // already looked at.
    for (int i = n - 1; i >= 0; --i) {
      if (i >= b.count || b.connections[i] != watches[3 + i].fd) continue;
      if (watches[3 + i].input && b.state == Bridge::open) {
        forward(b, i);
      } else if (watches[3 + i].gone) {
        if (!b.hungUp[i] && messageWaits(b.connections[i])) {
          std::lock_guard<std::mutex> hold(b.lock);
          b.hungUp[i] = true;  // what it sent still goes out
        } else {
          removeConnection(b, i);
        }
      }
    }
    if (watches[2].input) {
      for (int c = b.listener.accept(); c >= 0; c = b.listener.accept()) {
        if (b.count == maxConnections) {
          editionLog("%s: more than %d connections: one refused", b.portName.c_str(), maxConnections);
          closeConnection(c);
          continue;
        }
        std::lock_guard<std::mutex> hold(b.lock);
        b.hungUp[b.count] = false;
        b.connections[b.count++] = c;
      }
    }
    if (b.count > 0 && b.state == Bridge::closed) startOpening(b);
    if (b.count == 0 && b.state != Bridge::closed) endSession(b);
  }
  endSession(b);
  endAllConnections(b);
  return 0;
}

}  // namespace

bool startLonBridge(const std::string& portName, const std::string& path, std::string* error) {
  Bridge* b = new Bridge;
  b->portName = portName;
  b->devicePath = "\\\\.\\" + portName;
  b->writeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = nullptr;
  if (b->listener.create(path, error)) {
    thread = CreateThread(nullptr, 0, bridgeMain, b, 0, nullptr);
    if (thread == nullptr) *error = "cannot start the socket's bridge";
  }
  if (thread == nullptr) {
    CloseHandle(b->writeEvent);
    delete b;
    return false;
  }
  b->thread = thread;
  bridge = b;
  editionLog("%s: presented at %s", portName.c_str(), path.c_str());
  if (!b->listener.accessNote().empty()) editionLog("%s: %s", portName.c_str(), b->listener.accessNote().c_str());
  return true;
}

void stopLonBridge() {
  Bridge* b = bridge;
  if (b == nullptr) return;
  bridge = nullptr;
  b->stop.set();
  SetEvent(b->session.stopEvent);  // a write to the port in progress
  WaitForSingleObject(b->thread, INFINITE);
  CloseHandle(b->thread);
  b->listener.destroy();
  CloseHandle(b->writeEvent);
  delete b;
}
