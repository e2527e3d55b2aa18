#include "serialbridge.h"

#include <string.h>

#include <atomic>
#include <mutex>

#include "log.h"
#include "portwait.h"
#include "pty.h"
#include "win32api.h"

namespace {

const int blockSize = 4096;

// One program's use of the port: from the slave's first open to its last
// close. Its threads: the session thread opens the port, carries bytes from
// the pty to the port and keeps the line settings; the receive thread
// carries the port's bytes to the pty.
struct Session {
  HANDLE thread = nullptr;
  HANDLE receiveThread = nullptr;
  HANDLE port = INVALID_HANDLE_VALUE;
  HANDLE stopEvent = nullptr;  // manual reset: ends both threads' waits on the port
  StopSignal stop;             // the same for their waits on the pty
  std::atomic<bool> stopping{false};
  std::atomic<bool> connected{false};  // the port is open
  // The program's last close came: what it wrote before still goes to the
  // port, then the session ends; the port's bytes are no longer put into
  // the pty. `programLeft` wakes the session's wait on the pty.
  std::atomic<bool> programGone{false};
  StopSignal programLeft;
  // Why it ended on its own: the open was refused or the port failed; the
  // pty is then hung up.
  std::atomic<bool> failed{false};
  PtyLine applied;
  char toPort[1 + blockSize];  // a packet-mode status byte, then the bytes
  char fromPort[blockSize];
};

struct Bridge {
  std::string portName;
  std::string devicePath;
  PtyPort pty;
  StopSignal stop;          // ends the watcher
  StopSignal sessionEnded;  // a session ended on its own
  HANDLE watcher = nullptr;
  Session session;
  bool sessionActive = false;
  // Both the watcher and the session bring the holders up to date.
  std::mutex holdersLock;
  PtyHolders holders;
  bool holdersLost = false;
};

// The slave's holders brought up to date. The session does it before each
// read of the pty, after counting what waits there: an open or close that
// came before those bytes were written is then known, so the session never
// takes bytes that a program opening after its program's close wrote.
PtyHolders updateHolders(Bridge& b, bool* lost) {
  std::lock_guard<std::mutex> lock(b.holdersLock);
  if (!b.pty.takeOpenChanges(&b.holders)) b.holdersLost = true;
  if (b.holders.lastClosed && !b.session.programGone.load()) {
    b.session.programGone = true;
    // What the program left unread must not wait for the next open.
    b.pty.flushProgramInput();
  }
  *lost = b.holdersLost;
  return b.holders;
}

Bridge* bridge = nullptr;

const char* stopBitsText(BYTE stopBits) {
  return stopBits == TWOSTOPBITS ? "2" : stopBits == ONE5STOPBITS ? "1.5" : "1";
}

// The pty's settings as the serial requests SetCommState sends; the line
// read back from the port is logged.
void applyLine(Bridge& b, Session& s, const PtyLine& line) {
  DCB dcb;
  memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(s.port, &dcb)) return;
  dcb.BaudRate = line.baud;
  dcb.fBinary = 1;
  dcb.ByteSize = 8;  // a pty carries 8 bits, without parity
  dcb.Parity = NOPARITY;
  dcb.StopBits = line.twoStopBits ? TWOSTOPBITS : ONESTOPBIT;
  dcb.fOutxCtsFlow = line.rtsCts;
  dcb.fRtsControl = line.rtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fOutX = line.xonXoffOut;
  dcb.fInX = line.xonXoffIn;
  dcb.XonChar = line.xon;
  dcb.XoffChar = line.xoff;
  s.applied = line;
  if (!SetCommState(s.port, &dcb)) {
    editionLog("%s: line settings refused by the port (error %lu)", b.portName.c_str(),
               (unsigned long)GetLastError());
    return;
  }
  DCB now;
  memset(&now, 0, sizeof now);
  now.DCBlength = sizeof now;
  if (!GetCommState(s.port, &now)) return;
  editionLog("%s: line %lu baud, %u data bits, %s parity, %s stop bits, flow %s%s", b.portName.c_str(),
             (unsigned long)now.BaudRate, (unsigned)now.ByteSize, now.Parity == NOPARITY ? "no" : "with",
             stopBitsText(now.StopBits), now.fOutxCtsFlow ? "RTS/CTS" : "none", now.fOutX || now.fInX ? " XON/XOFF" : "");
}

void checkLine(Bridge& b, Session& s) {
  PtyLine line = b.pty.line();
  if (line != s.applied) applyLine(b, s, line);
}

DWORD WINAPI receiveMain(LPVOID context) {
  Bridge& b = *static_cast<Bridge*>(context);
  Session& s = b.session;
  OVERLAPPED o;
  memset(&o, 0, sizeof o);
  o.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  for (;;) {
    DWORD n = 0;
    PortWait outcome = readPort(s.port, s.fromPort, blockSize, &o, s.stopEvent, &n);
    if (outcome == PortWait::failed) s.failed = true;
    if (outcome != PortWait::done) break;
    // Once the program has gone, nobody is to read what the connection
    // still sends.
    if (n > 0 && !s.programGone.load() && !b.pty.writeAll(s.fromPort, (int)n, s.stop)) break;
  }
  CloseHandle(o.hEvent);
  // Whatever ended this ends the session.
  s.stop.set();
  SetEvent(s.stopEvent);
  return 0;
}

// The pty's bytes to the port until a stop or a failure of the port, or,
// once the program has gone, until what it wrote before has gone too; a
// program that opened the port since is left what is waiting.
void carryToPort(Bridge& b, Session& s) {
  OVERLAPPED o;
  memset(&o, 0, sizeof o);
  o.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  bool ended = false;
  while (!ended) {
    if (!s.programGone.load()) {
      PtyPort::Wait wait = b.pty.waitReadable(s.stop, s.programLeft);
      if (wait == PtyPort::stopped) break;
      if (wait == PtyPort::failed) {
        s.failed = true;
        break;
      }
    }
    int pending = b.pty.pendingFromProgram();
    bool lost = false;
    PtyHolders holders = updateHolders(b, &lost);
    if (holders.reopened || lost) break;
    if (holders.lastClosed && pending == 0) break;  // all it wrote has gone
    bool settings = false;
    int n = b.pty.read(s.toPort, 1 + (pending < blockSize ? pending : blockSize), &settings);
    if (n == -2) {
      s.failed = true;
      break;
    }
    // Once the program has gone nothing waits on the pty: a read that finds
    // nothing ends the carrying rather than turning it into a spin.
    if (n == -1 && s.programGone.load()) break;
    // A program may change the line and write at once: the port gets the
    // new settings before the bytes.
    if (settings || n > 0) checkLine(b, s);
    const char* at = s.toPort + 1;
    while (n > 0) {
      DWORD written = 0;
      PortWait outcome = writePort(s.port, at, (DWORD)n, &o, s.stopEvent, &written);
      // A write that takes nothing would take nothing again.
      if (outcome == PortWait::done && written == 0) outcome = PortWait::failed;
      if (outcome != PortWait::done) {
        if (outcome == PortWait::failed) s.failed = true;
        ended = true;
        break;
      }
      at += written;
      n -= (int)written;
    }
  }
  CloseHandle(o.hEvent);
}

DWORD WINAPI sessionMain(LPVOID context) {
  Bridge& b = *static_cast<Bridge*>(context);
  Session& s = b.session;
  editionLog("%s: opened by a program", b.portName.c_str());
  s.port = CreateFileA(b.devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
  if (s.port == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (!s.stopping.load()) {
      s.failed = true;
      editionLog("%s: the open was refused (error %lu): hanging up", b.portName.c_str(), (unsigned long)error);
    }
    b.sessionEnded.set();
    return 0;
  }
  if (!s.stopping.load()) {
    s.connected = true;
    editionLog("%s: connected", b.portName.c_str());
    // A read returns as soon as it has a byte, and waits for the first.
    COMMTIMEOUTS timeouts = {MAXDWORD, MAXDWORD, MAXDWORD - 1, 0, 0};
    SetCommTimeouts(s.port, &timeouts);
    applyLine(b, s, b.pty.line());
    s.receiveThread = CreateThread(nullptr, 0, receiveMain, &b, 0, nullptr);
    if (s.receiveThread != nullptr) carryToPort(b, s);
    s.stop.set();
    SetEvent(s.stopEvent);
    if (s.receiveThread != nullptr) {
      WaitForSingleObject(s.receiveThread, INFINITE);
      CloseHandle(s.receiveThread);
      s.receiveThread = nullptr;
    }
  }
  CloseHandle(s.port);
  s.port = INVALID_HANDLE_VALUE;
  // What the connection put into the pty and no program read goes with it:
  // a pty keeps its input across a close and the next open.
  b.pty.flushProgramInput();
  if (s.failed.load()) {
    editionLog("%s: the port failed: hanging up", b.portName.c_str());
  } else {
    editionLog("%s: closed", b.portName.c_str());
  }
  b.sessionEnded.set();
  return 0;
}

// A session for the program that holds the slave, or for the bytes a
// program wrote before it went (`programGone`).
void startSession(Bridge& b, bool programGone) {
  Session& s = b.session;
  {
    std::lock_guard<std::mutex> lock(b.holdersLock);
    b.holders.lastClosed = programGone;
    b.holders.reopened = false;
    s.programGone = programGone;
  }
  s.stopping = false;
  s.connected = false;
  s.failed = false;
  s.stop.clear();
  s.programLeft.clear();
  ResetEvent(s.stopEvent);
  s.applied = PtyLine();
  s.thread = CreateThread(nullptr, 0, sessionMain, &b, 0, nullptr);
  b.sessionActive = s.thread != nullptr;
}

// Ends the session (transfers are stopped, a held open is cancelled) or
// waits for the one that ended on its own.
void endSession(Bridge& b) {
  Session& s = b.session;
  if (!b.sessionActive) return;
  s.stopping = true;
  s.stop.set();
  SetEvent(s.stopEvent);
  joinCancellingOpen(s.thread);
  s.thread = nullptr;
  b.sessionActive = false;
  b.sessionEnded.clear();
}

bool hangUp(Bridge& b) {
  std::string error;
  if (!b.pty.hangUp(&error)) {
    editionLog("%s: %s", b.portName.c_str(), error.c_str());
    return false;
  }
  // Whoever held the old pty holds nothing of the new one.
  std::lock_guard<std::mutex> lock(b.holdersLock);
  b.holders = PtyHolders();
  b.holdersLost = false;
  return true;
}

DWORD WINAPI watcherMain(LPVOID context) {
  Bridge& b = *static_cast<Bridge*>(context);
  for (;;) {
    int fds[3] = {b.pty.watchFd(), b.stop.fd(), b.sessionEnded.fd()};
    int which = waitForAny(fds, 3);
    if (which == 1 || which < 0) break;
    if (which == 2) {
      bool failed = b.session.failed.load();
      endSession(b);
      if (failed && !hangUp(b)) break;
    }
    bool lost = false;
    PtyHolders holders = updateHolders(b, &lost);
    if (lost) {
      editionLog("%s: lost count of the programs' opens: hanging up", b.portName.c_str());
      endSession(b);
      if (!hangUp(b)) break;
      continue;
    }
    Session& s = b.session;
    if (b.sessionActive && holders.lastClosed) {
      // The program has gone: an open still held is cancelled unless what
      // the program wrote is to go out through it; a session under way
      // carries that and ends by itself.
      if (!s.connected.load() && (holders.reopened || !b.pty.programWroteMore())) {
        endSession(b);
      } else {
        s.programLeft.set();
      }
    }
    if (!b.sessionActive) {
      if (holders.count > 0) {
        startSession(b, false);
      } else if (holders.lastClosed && b.pty.programWroteMore()) {
        startSession(b, true);  // it opened, wrote and closed before a session could start
      }
    }
  }
  endSession(b);
  return 0;
}

}  // namespace

int startSerialBridge(const std::string& portName, const std::string& link, std::string* error) {
  Bridge* b = new Bridge;
  b->portName = portName;
  b->devicePath = "\\\\.\\" + portName;
  b->session.stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!b->pty.create(link, error)) {
    CloseHandle(b->session.stopEvent);
    delete b;
    return 0;
  }
  b->watcher = CreateThread(nullptr, 0, watcherMain, b, 0, nullptr);
  if (b->watcher == nullptr) {
    *error = "cannot start the pty's watcher";
    CloseHandle(b->session.stopEvent);
    delete b;
    return 0;
  }
  bridge = b;
  editionLog("%s: presented at %s (%s)", portName.c_str(), link.c_str(), b->pty.slavePath().c_str());
  return 1;
}

void stopSerialBridge() {
  Bridge* b = bridge;
  if (b == nullptr) return;
  bridge = nullptr;
  b->stop.set();
  WaitForSingleObject(b->watcher, INFINITE);
  CloseHandle(b->watcher);
  b->pty.destroy();
  CloseHandle(b->session.stopEvent);
  delete b;
}
