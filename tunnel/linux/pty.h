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
  // True when nobody holds the slave any more (after it was first opened).
  bool hungUpNow() const;
  const std::string& slavePath() const { return slave_; }

  // Opens minus closes of the slave since the last call (inotify's events,
  // read without waiting). *lost is set when the kernel dropped events.
  int takeOpenChanges(bool* lost);

  PtyLine line() const;

  // Waits until the slave's writer has sent something (true), or the
  // program's last close hung the master up, or the stop was set (false).
  enum Wait { ready, hungUp, stopped };
  Wait waitReadable(const StopSignal& stop) const;
  // Data written by the slave's holder: > 0 bytes, which start at
  // buffer[1] (packet mode puts a status byte first); 0 when the read
  // brought only a status packet (*settings is then set: the line may have
  // changed); -1 when nothing is there; -2 once the slave is hung up.
  int read(char* buffer, int size, bool* settings) const;
  // All of `data` to the slave's reader, waiting while the pty is full.
  // False when the slave was hung up or the stop was set first.
  bool writeAll(const char* data, int size, const StopSignal& stop) const;

 private:
  bool openPair(std::string* error);
  bool pointLink(std::string* error);
  void closePair();

  std::string link_;
  std::string slave_;
  int master_ = -1;
  int inotify_ = -1;
};
