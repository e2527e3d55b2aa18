// A pseudo-terminal standing in for a serial port: its slave under a stable
// path (a symbolic link), the slave's opens and closes seen through inotify,
// its line settings read through the master, and waits that a stop ends.
// Plain Linux: no Win32 types, so the bridge's Win32 side stays apart.
#pragma once

#include <termios.h>

#include <string>

#include "stopsignal.h"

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

// Who holds the slave and what they did, in the order the kernel reported
// it: its opens, closes, writes and reads.
struct PtyHolders {
  int count = 0;
  bool lastClosed = false;        // a close left nobody holding it (until cleared)
  bool reopened = false;          // an open came after that close
  bool wroteAfterReopen = false;  // and a write after that open
  bool readAfterReopen = false;   // and a read (that got bytes) after that open
  // Writes before lastClosed: a count that moves with each write seen (not
  // an exact number of them).
  unsigned writes = 0;
  bool unknown = false;           // the kernel dropped events: none of this is known
};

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

  // Readable when the slave was opened or closed; drainDoorbell empties it.
  // What happened is told by takeActivity, from a watch of its own that
  // also sees the reads and writes and is never waited on, so that a
  // program's reads and writes wake nobody.
  // What fell back when the port's access was applied (empty: nothing).
  const std::string& accessNote() const { return accessNote_; }

  int watchFd() const { return doorbell_; }
  void drainDoorbell() const;
  const std::string& slavePath() const { return slave_; }

  // Applies the slave's opens, closes, writes and reads since the last call
  // (read without waiting). An event is reported after what it reports: a
  // write's bytes are in the pty before its event.
  void takeActivity(PtyHolders* holders) const;

  PtyLine line() const;
  // The slave's settings as they are, to compare with later ones.
  termios settings() const;
  // The line as a port starts: raw, 9600 baud, 8N1, output running (an
  // XOFF or tcflow stop of the last program ends).
  void resetLine() const;
  // Output running again with the settings as they are.
  void restartOutput() const;

  // How many bytes the slave's holders wrote that are not read yet, every
  // one of them (the kernel's queue is waited for first).
  int pendingFromProgram() const;
  // Whether there are any.
  bool programWroteMore() const { return pendingFromProgram() > 0; }
  // Drops what was written to the slave and not read by a program.
  void flushProgramInput() const;

  // Waits until the slave's writer has sent something, the stop or `wake`
  // was set, or the pty failed.
  enum Wait { ready, stopped, woken, failed };
  Wait waitReadable(const StopSignal& stop, const StopSignal& wake) const;
  // What the slave's holder wrote, read into buffer[1...] (packet mode
  // puts a status byte first): bytes, *count of them; status when the read
  // brought only a status packet (the line may have changed); nothing when
  // nothing is there; broken when the pty failed.
  enum Read { bytes, status, nothing, broken };
  Read read(char* buffer, int size, int* count) const;
  // Everything the slave's writers have sent that fits in `buffer` (the
  // bytes alone, status packets left out): the count.
  int readAll(char* buffer, int size) const;
  // What fits of `data` for the slave's reader, without waiting: the count
  // written, 0 when the pty is full, -1 when it failed.
  int writeSome(const char* data, int size) const;
  // Waits until the pty has room again, the stop was set, or it failed.
  Wait waitWritable(const StopSignal& stop) const;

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
  int doorbell_ = -1;  // inotify: opens and closes
  int activity_ = -1;  // inotify: opens, closes, writes and reads
  termios atStart_ = {};  // the line as a port starts
  std::string accessNote_;
};
