// A pseudo-terminal standing in for a serial port: its slave under a stable
// path (a symbolic link), the slave's opens and closes seen through inotify,
// its line settings read through the master, and waits that a stop ends.
// Plain Linux: no Win32 types, so the bridge's Win32 side stays apart.
#pragma once

#include <string>

// What a program set on the slave, in the terms of a serial port. A pty
// always carries 8 data bits and no parity, whatever a program asks for.
struct PtyLine {
  unsigned baud = 9600;
  bool twoStopBits = false;
  bool rtsCts = false;   // CRTSCTS
  bool xonXoffOut = false;  // IXON: output stops on XOFF
  bool xonXoffIn = false;   // IXOFF
  char xon = 0x11;
  char xoff = 0x13;
  bool operator==(const PtyLine& o) const {
    return baud == o.baud && twoStopBits == o.twoStopBits && rtsCts == o.rtsCts && xonXoffOut == o.xonXoffOut &&
           xonXoffIn == o.xonXoffIn && xon == o.xon && xoff == o.xoff;
  }
  bool operator!=(const PtyLine& o) const { return !(*this == o); }
};

// Who holds the slave, as its opens and closes tell.
struct PtyHolders {
  int count = 0;
  bool lastClosed = false;  // a close left nobody holding it (until cleared)
  bool reopened = false;    // an open came after that close (until cleared)
};

// An eventfd that a stopping thread sets and every wait below watches.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  void set();
  void clear();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The index of the first of `fds` that is readable; -1 on failure.
int waitForAny(const int* fds, int count);

class PtyPort {
 public:
  PtyPort() = default;
  ~PtyPort() { destroy(); }
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;

  // A new pty, raw at 9600 baud, 8N1, in packet mode, its slave's opens
  // watched, and `link` pointing at its slave (replaced in one step).
  bool create(const std::string& link, std::string* error);
  // Whoever holds the slave sees a hang-up (reads end, writes fail); a fresh
  // pty takes the link, so that the next open starts anew.
  bool hangUp(std::string* error);
  // Removes the link and closes everything.
  void destroy();

  int watchFd() const { return inotify_; }
  const std::string& slavePath() const { return slave_; }

  // Applies the slave's opens and closes since the last call (inotify's
  // events, read without waiting); false when the kernel dropped events
  // (the count is then not known).
  bool takeOpenChanges(PtyHolders* holders);

  PtyLine line() const;

  // How many bytes the slave's holders wrote that are not read yet (of
  // those past the kernel's queue: after a wait for the master that said
  // so, every one).
  int pendingFromProgram() const;
  // Whether there are any, after waiting for the kernel's queue.
  bool programWroteMore() const;
  // Drops what was written to the slave and not read by a program.
  void flushProgramInput() const;

  // Waits until the slave's writer has sent something, the stop or `wake`
  // was set, or the pty failed.
  enum Wait { ready, stopped, woken, failed };
  Wait waitReadable(const StopSignal& stop, const StopSignal& wake) const;
  // Data written by the slave's holder: > 0 bytes, which start at
  // buffer[1] (packet mode puts a status byte first); 0 when the read
  // brought only a status packet (*settings is then set: the line may have
  // changed); -1 when nothing is there; -2 when the pty failed.
  int read(char* buffer, int size, bool* settings) const;
  // All of `data` to the slave's reader, waiting while the pty is full.
  // False when the pty failed or the stop was set first.
  bool writeAll(const char* data, int size, const StopSignal& stop) const;

 private:
  bool openPair(std::string* error);
  bool pointLink(std::string* error);
  void closePair();

  std::string link_;
  std::string slave_;
  int master_ = -1;
  // The bridge's own hold on the slave, taken before the watch starts so
  // that it is never counted: the slave's input can be flushed through it,
  // and a program's close never leaves the slave unheld (a pty keeps its
  // unread input across such a close and reopen).
  int keeper_ = -1;
  int inotify_ = -1;
};
