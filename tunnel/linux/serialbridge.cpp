// The serial port presented to Linux programs: a pty whose slave programs
// open, carried to and from the port device as an application's handle.
//
// Threads, and what each of them writes:
//   the edition's    startSerialBridge and stopSerialBridge: the bridge's
//                    pty and the watcher, made and taken down;
//   the watcher      starts and ends sessions (sessionActive, the session's
//                    fields reset before its thread starts, stopping, stop),
//                    hangs the pty up (holders and carriedOver reset);
//   the session      opens the port (port, connected, receiveThread), carries
//                    the pty's bytes to it (toPort) and applies the line
//                    (applied);
//   the receive      carries the port's bytes into the pty (fromPort).
// The session and receive threads both end the session on a failure
// (failed, failure, stop, stopEvent). Under the holders lock, whoever
// looks at the slave's activity: holders, and the session's active,
// writesRead, programGone, lineAtClose, unsure, and the bridge's drained and
// carriedOver bytes.
//
// A session's states:
//   idle        no session (sessionActive false); a program's open starts one;
//   opening     the session thread's open of the port is held until the
//               station answers; a refusal ends the session, and a program
//               that goes with nothing to carry has the open cancelled;
//   connected   both threads carry bytes (connected);
//   draining    the program's last close was seen (programGone): what it
//               wrote before the close still goes out, nothing more goes
//               into the pty;
//   ended       the session thread set sessionEnded; the watcher joins it,
//               hangs the pty up when it failed or cannot be told clean
//               (failed, unsure), and the port is idle again.
#include "serialbridge.h"

#include <string.h>

#include <atomic>
#include <mutex>

#include "log.h"
#include "portsession.h"
#include "portstatus.h"
#include "portwait.h"
#include "pty.h"
#include "win32api.h"

namespace {

const int blockSize = 4096;

// One program's use of the port: from the slave's first open to its last
// close. Its threads: the session thread opens the port, carries bytes from
// the pty to the port and keeps the line settings; the receive thread
// carries the port's bytes to the pty.
//
// A pty cannot tell which open wrote a byte or which one reads it; the
// slave's opens, closes, writes and reads (inotify, in the order they
// happened) are what the bridge goes by. The session's program is gone once
// its last close has been seen: from then on nothing more of the connection
// goes into the pty, what it left unread is dropped, and what it wrote
// before the close is taken out of the pty then and still goes out on its
// connection, nothing after it. The port, the stop of both threads' waits
// and the failure are the PortSession's, as in the LON bridge.
struct Session : PortSession {
  HANDLE thread = nullptr;
  HANDLE receiveThread = nullptr;
  std::atomic<bool> connected{false};  // the port is open
  // The program's last close has been seen. Written under the bridge's
  // holders lock; `programLeft` wakes the session's wait on the pty.
  std::atomic<bool> programGone{false};
  StopSignal programLeft;
  // Under the holders lock: the session runs; the holders' writes (their
  // count as PtyHolders keeps it) whose bytes it has carried; the line as
  // the program left it (the pty's own is made ready for the next one).
  bool active = false;
  unsigned writesRead = 0;
  PtyLine lineAtClose;
  // Why it ended on its own, for the watcher, which then hangs the pty up:
  // the open was refused or the port failed (PortSession::failed and
  // failure, 0 when the pty failed), or a program that opened the pty as
  // this one closed it cannot be told to start clean (see updateLocked).
  std::atomic<bool> unsure{false};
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
  // The watcher and the session's two threads bring the holders up to date,
  // the session reads the pty and the receive thread writes into it, under
  // this lock.
  std::mutex holdersLock;
  PtyHolders holders;
  // What the session's program wrote before its close, taken out of the pty
  // when the close was seen (a pty holds some 12 KiB of its writers' bytes),
  // and how far the session has carried it. Under the lock.
  char drained[128 * 1024];
  int drainedLength = 0;
  int drainedCarried = 0;
  // Bytes read for the last session that were the next program's (it wrote
  // them as the last one closed): the next session carries them first.
  char carriedOver[blockSize];
  int carriedOverLength = 0;
};

// What updateHolders saw.
struct HoldersNow {
  PtyHolders holders;
  int drainedLeft;  // with the session's program gone: what it still has to carry
  bool carriedOver;  // bytes wait for the next session
};

// The pty for the next program, as a program's close leaves it: the line as
// a port starts, unless a program that has opened it since may have set a
// line of its own (its output then runs again, whatever stop the last
// program left).
void prepareForNext(Bridge& b) {
  if (b.holders.reopened) {
    b.pty.restartOutput();
  } else {
    b.pty.resetLine();
  }
}

// Under the holders lock: the slave's activity brought up to date. The
// first time the session's program is seen gone, what it left unread is
// dropped (nothing more is put into the pty for it), what it wrote before
// its close and is not carried yet is taken out of the pty, to go on its
// connection, and the line is made ready for the next program. A program
// that opened the pty since may have written too, its bytes after those in
// the same queue: when it did before they were taken out, whose bytes are
// whose cannot be told. They all go on this connection then, and the pty is
// hung up at the end, as it is when the new program read from it before the
// drop (it got bytes of this connection).
enum class Seen { nothingNew, goneAllCarried, goneWithBytesLeft };

Seen updateLocked(Bridge& b) {
  Session& s = b.session;
  b.pty.takeActivity(&b.holders);
  if (!s.active || s.programGone.load()) return Seen::nothingNew;
  // A write's event comes after its bytes: nothing waiting in the pty now,
  // after its events were taken, means every write seen has been carried.
  bool carriedNow = b.holders.writes == s.writesRead || !b.pty.programWroteMore();
  if (!b.holders.lastClosed) {
    if (carriedNow) s.writesRead = b.holders.writes;
    return Seen::nothingNew;
  }
  s.programGone = true;
  b.pty.flushProgramInput();
  s.lineAtClose = b.pty.line();
  b.drainedLength = b.drainedCarried = 0;
  // Its writes were all seen before its close: when each of them has been
  // carried, what waits now is the next program's.
  bool allCarried = carriedNow;
  if (!allCarried) {
    b.drainedLength = b.pty.readAll(b.drained, sizeof b.drained);
    b.pty.takeActivity(&b.holders);
    // A program that opened since may have written some of them (a write's
    // event comes after its bytes): that cannot be told.
    if (b.holders.reopened && (b.drainedLength > 0 || b.holders.wroteAfterReopen)) s.unsure = true;
  }
  if (b.holders.readAfterReopen) s.unsure = true;
  prepareForNext(b);
  return allCarried ? Seen::goneAllCarried : Seen::goneWithBytesLeft;
}

HoldersNow updateHolders(Bridge& b) {
  std::lock_guard<std::mutex> lock(b.holdersLock);
  updateLocked(b);
  return HoldersNow{b.holders, b.drainedLength - b.drainedCarried, b.carriedOverLength > 0};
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

// The port's bytes into the pty for the session's program, written only
// while it still holds the pty: each write is made under the holders lock
// right after a look at the opens and closes, so a close seen later finds
// nothing of the connection written after it. Once the program has gone
// the bytes are dropped. `ready` when they are in or dropped, else what
// ended the wait for room.
PtyPort::Wait deliver(Bridge& b, Session& s, const char* data, int size) {
  while (size > 0) {
    int n;
    {
      std::lock_guard<std::mutex> lock(b.holdersLock);
      updateLocked(b);
      if (s.programGone.load() || b.holders.unknown) return PtyPort::ready;
      n = b.pty.writeSome(data, size);
    }
    if (n < 0) return PtyPort::failed;
    if (n == 0) {
      PtyPort::Wait wait = b.pty.waitWritable(s.stop);
      if (wait != PtyPort::ready) return wait;
      continue;
    }
    data += n;
    size -= n;
  }
  return PtyPort::ready;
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
    if (outcome == PortWait::failed) s.fail(GetLastError());
    if (outcome != PortWait::done) break;
    statusReceived(n);
    PtyPort::Wait delivered = n > 0 ? deliver(b, s, s.fromPort, (int)n) : PtyPort::ready;
    if (delivered == PtyPort::failed) s.fail(0);
    if (delivered != PtyPort::ready) break;
  }
  CloseHandle(o.hEvent);
  // Whatever ended this ends the session.
  s.end(false);
  return 0;
}

// What takeChunk found: bytes to carry; a status packet alone (the line may
// have changed); nothing waiting; the pty failed; or the session is done,
// all the gone program wrote carried (or the count of the holders lost).
enum class Chunk { bytes, lineOnly, nothing, ptyFailed, sessionDone };

// The next bytes to carry, into s.toPort + 1 (*count of them), taken under
// the holders lock right after a look at the slave's activity, so that what
// is read is the bytes of the programs that hold it.
Chunk takeChunk(Bridge& b, Session& s, int* count) {
  *count = 0;
  std::lock_guard<std::mutex> lock(b.holdersLock);
  updateLocked(b);
  if (b.holders.unknown) return Chunk::sessionDone;
  if (s.programGone.load()) {
    int n = b.drainedLength - b.drainedCarried;
    if (n == 0) return Chunk::sessionDone;
    if (n > blockSize) n = blockSize;
    memcpy(s.toPort + 1, b.drained + b.drainedCarried, (size_t)n);
    b.drainedCarried += n;
    *count = n;
    return Chunk::bytes;
  }
  if (b.carriedOverLength > 0) {
    *count = b.carriedOverLength;
    memcpy(s.toPort + 1, b.carriedOver, (size_t)*count);
    b.carriedOverLength = 0;
    return Chunk::bytes;
  }
  unsigned writesBefore = b.holders.writes;
  bool allCarriedBefore = writesBefore == s.writesRead;
  int n = 0;
  PtyPort::Read got = b.pty.read(s.toPort, 1 + blockSize, &n);
  if (got == PtyPort::broken) return Chunk::ptyFailed;
  if (got == PtyPort::nothing) return Chunk::nothing;
  if (got == PtyPort::status) return Chunk::lineOnly;
  // The program's close may be seen only now, after the read. When all it
  // had written was carried before, and it wrote nothing since (its writes
  // come before its close), the bytes just read are the next program's.
  Seen seen = updateLocked(b);
  if (seen != Seen::nothingNew) {
    if (allCarriedBefore && b.holders.writes == writesBefore) {
      memcpy(b.carriedOver, s.toPort + 1, (size_t)n);
      b.carriedOverLength = n;
      return Chunk::nothing;
    }
    // Its own, and maybe bytes of a program that opened since: which ones
    // cannot be told.
    if (b.holders.reopened) s.unsure = true;
  }
  *count = n;
  return Chunk::bytes;
}

void carryToPort(Bridge& b, Session& s) {
  OVERLAPPED o;
  memset(&o, 0, sizeof o);
  o.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  bool ended = false;
  while (!ended) {
    if (!s.programGone.load() && !updateHolders(b).carriedOver) {
      PtyPort::Wait wait = b.pty.waitReadable(s.stop, s.programLeft);
      if (wait == PtyPort::stopped) break;
      if (wait == PtyPort::failed) {
        s.fail(0);
        break;
      }
    }
    int n = 0;
    Chunk chunk = takeChunk(b, s, &n);
    if (chunk == Chunk::sessionDone) break;
    if (chunk == Chunk::ptyFailed) {
      s.fail(0);
      break;
    }
    if (chunk == Chunk::nothing) continue;
    // A program may change the line and write at once: the port gets the
    // new settings before the bytes. What a program that has gone wrote
    // goes with the line it left.
    if (s.programGone.load()) {
      if (s.lineAtClose != s.applied) applyLine(b, s, s.lineAtClose);
    } else {
      checkLine(b, s);  // bytes, or the line alone
    }
    const char* at = s.toPort + 1;
    while (n > 0) {
      DWORD written = 0;
      PortWait outcome = writePort(s.port, at, (DWORD)n, &o, s.stopEvent, &written);
      // A write that takes nothing would take nothing again.
      if (outcome == PortWait::done && written == 0) {
        SetLastError(ERROR_WRITE_FAULT);
        outcome = PortWait::failed;
      }
      if (outcome == PortWait::done) statusSent(written);
      if (outcome != PortWait::done) {
        if (outcome == PortWait::failed) s.fail(GetLastError());
        ended = true;
        break;
      }
      at += written;
      n -= (int)written;
    }
  }
  CloseHandle(o.hEvent);
}

void logEnd(Bridge& b, Session& s, bool refused) {
  const char* name = b.portName.c_str();
  if (refused) {
    s.logRefused(b.portName, "hanging up");
  } else if (s.unsure.load()) {
    editionLog("%s: a program opened the port as the last one closed it, and may have read the last connection's "
               "bytes: hanging up",
               name);
  } else if (!s.failed.load()) {
    editionLog("%s: closed", name);
  } else {
    s.logFailure(b.portName, "hanging up", "the pty failed");
  }
}

// The session's end: the last look at the pty's activity, the journal's
// line, and the watcher told.
void endOfSession(Bridge& b, Session& s, bool refused) {
  {
    std::lock_guard<std::mutex> lock(b.holdersLock);
    updateLocked(b);
    // A read's event may come after the read: one seen only now, of a
    // program that opened the pty before the last one's close was seen, was
    // still a read of this connection's bytes (nothing has been put into
    // the pty since).
    if (s.programGone.load() && b.holders.readAfterReopen) s.unsure = true;
    s.active = false;
  }
  logEnd(b, s, refused);
  statusIdle();
  b.sessionEnded.set();
}

DWORD WINAPI sessionMain(LPVOID context) {
  Bridge& b = *static_cast<Bridge*>(context);
  Session& s = b.session;
  PortSession::logOpening(b.portName);
  if (!s.open(b.devicePath)) {
    DWORD error = GetLastError();
    if (!s.stopping.load()) {
      s.fail(error);
      endOfSession(b, s, true);
      return 0;
    }
  } else {
    if (!s.stopping.load()) {
      s.connected = true;
      PortSession::logConnected(b.portName);
      // A read returns as soon as it has a byte, and waits for the first.
      COMMTIMEOUTS timeouts = {MAXDWORD, MAXDWORD, MAXDWORD - 1, 0, 0};
      SetCommTimeouts(s.port, &timeouts);
      applyLine(b, s, b.pty.line());
      s.receiveThread = CreateThread(nullptr, 0, receiveMain, &b, 0, nullptr);
      if (s.receiveThread != nullptr) carryToPort(b, s);
      s.end(false);
      if (s.receiveThread != nullptr) {
        WaitForSingleObject(s.receiveThread, INFINITE);
        CloseHandle(s.receiveThread);
        s.receiveThread = nullptr;
      }
    }
    s.close();
  }
  // What the connection put into the pty and no program read goes with it:
  // a pty keeps its input across a close and the next open.
  b.pty.flushProgramInput();
  endOfSession(b, s, false);
  return 0;
}

// A session for the program that holds the slave, or for the bytes a
// program wrote before it went (`programGone`).
void startSession(Bridge& b, bool programGone) {
  Session& s = b.session;
  {
    std::lock_guard<std::mutex> lock(b.holdersLock);
    PtyHolders& h = b.holders;
    // A program that came and went since the last session: the line is
    // made ready for the next one.
    if (h.lastClosed && !programGone) prepareForNext(b);
    h.lastClosed = programGone;
    h.reopened = h.wroteAfterReopen = h.readAfterReopen = false;
    // What waits is the program's, not yet carried.
    h.writes = b.pty.programWroteMore() ? 1 : 0;
    s.writesRead = 0;
    s.active = true;
    s.programGone = programGone;
    b.drainedCarried = 0;
    b.drainedLength = 0;
    s.lineAtClose = b.pty.line();
    if (programGone) {
      // It opened, wrote and closed before a session could start: what it
      // wrote, what the last session read for it first.
      memcpy(b.drained, b.carriedOver, (size_t)b.carriedOverLength);
      b.drainedLength = b.carriedOverLength;
      b.carriedOverLength = 0;
      b.drainedLength += b.pty.readAll(b.drained + b.drainedLength, (int)sizeof b.drained - b.drainedLength);
      prepareForNext(b);
    }
  }
  s.reset();
  s.connected = false;
  s.unsure = false;
  s.programLeft.clear();
  s.applied = PtyLine();
  s.thread = CreateThread(nullptr, 0, sessionMain, &b, 0, nullptr);
  b.sessionActive = s.thread != nullptr;
}

// Ends the session (transfers are stopped, a held open is cancelled) or
// waits for the one that ended on its own.
void endSession(Bridge& b) {
  Session& s = b.session;
  if (!b.sessionActive) return;
  s.end(true);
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
  b.carriedOverLength = 0;
  return true;
}

DWORD WINAPI watcherMain(LPVOID context) {
  Bridge& b = *static_cast<Bridge*>(context);
  for (;;) {
    int fds[3] = {b.pty.watchFd(), b.stop.fd(), b.sessionEnded.fd()};
    int which = waitForAny(fds, 3);
    if (which == 1 || which < 0) break;
    if (which == 2) {
      bool spoilt = b.session.failed.load() || b.session.unsure.load();
      endSession(b);
      if (spoilt && !hangUp(b)) break;
    }
    b.pty.drainDoorbell();
    HoldersNow now = updateHolders(b);
    if (now.holders.unknown) {
      editionLog("%s: lost count of the programs' opens: hanging up", b.portName.c_str());
      endSession(b);
      if (!hangUp(b)) break;
      continue;
    }
    Session& s = b.session;
    if (b.sessionActive && now.holders.lastClosed) {
      // The program has gone: an open still held is cancelled unless what
      // the program wrote is to go out through it; a session under way
      // carries that and ends by itself.
      if (!s.connected.load() && now.drainedLeft == 0) {
        endSession(b);
        now = updateHolders(b);  // another program may have opened it meanwhile
      } else {
        s.programLeft.set();
      }
    }
    if (!b.sessionActive) {
      if (now.holders.count > 0) {
        startSession(b, false);
      } else if (now.holders.lastClosed && (b.pty.programWroteMore() || now.carriedOver)) {
        startSession(b, true);  // it opened, wrote and closed before a session could start
      } else if (now.holders.lastClosed) {
        // It opened and closed with nothing to carry: no connection, but
        // the line is made ready for the next program all the same.
        std::lock_guard<std::mutex> lock(b.holdersLock);
        prepareForNext(b);
        b.holders.lastClosed = b.holders.reopened = false;
        b.holders.wroteAfterReopen = b.holders.readAfterReopen = false;
      }
    }
  }
  endSession(b);
  return 0;
}

}  // namespace

bool startSerialBridge(const std::string& portName, const std::string& link, std::string* error) {
  Bridge* b = new Bridge;
  b->portName = portName;
  b->devicePath = "\\\\.\\" + portName;
  if (!b->pty.create(link, error)) {
    delete b;
    return false;
  }
  b->watcher = CreateThread(nullptr, 0, watcherMain, b, 0, nullptr);
  if (b->watcher == nullptr) {
    *error = "cannot start the pty's watcher";
    delete b;
    return false;
  }
  bridge = b;
  editionLog("%s: presented at %s (%s)", portName.c_str(), link.c_str(), b->pty.slavePath().c_str());
  if (!b->pty.accessNote().empty()) editionLog("%s: %s", portName.c_str(), b->pty.accessNote().c_str());
  return true;
}

void stopSerialBridge() {
  Bridge* b = bridge;
  if (b == nullptr) return;
  bridge = nullptr;
  b->stop.set();
  WaitForSingleObject(b->watcher, INFINITE);
  CloseHandle(b->watcher);
  b->pty.destroy();
  delete b;
}
