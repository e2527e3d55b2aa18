// What both port bridges hold of a use of the port: the handle they open as
// an application would, the stop that ends the use's waits (on the port, and
// on the program's side: the pty or the socket), and why it ended on its own;
// with the journal's lines for how it went.
#pragma once

#include <atomic>
#include <string>

#include "stopsignal.h"
#include "win32api.h"

struct PortSession {
  HANDLE port = INVALID_HANDLE_VALUE;
  HANDLE stopEvent = nullptr;  // manual reset: ends the use's waits on the port
  StopSignal stop;             // the same for its waits on the program's side
  std::atomic<bool> stopping{false};  // ended by the bridge, not on its own
  std::atomic<bool> failed{false};    // ended on its own by a failure
  std::atomic<DWORD> failure{0};      // the port's error; 0 when the program's side failed

  PortSession();
  ~PortSession();
  PortSession(const PortSession&) = delete;
  PortSession& operator=(const PortSession&) = delete;

  // A new use: nothing stopped, nothing failed.
  void reset();
  // Opens the port as an application does: the open is held until the
  // station answers. False when it was refused, with the error as the last
  // error.
  bool open(const std::string& devicePath);
  void close();
  void fail(DWORD error);
  // Ends every wait of the use; `byTheBridge` when the bridge ends it.
  void end(bool byTheBridge);

  // The journal's lines (the port's name first): "opened by a program" and
  // the port list's "opening"; "connected" and "connected"; and, for a use
  // that failed, what failed and what the bridge does about it (`action`:
  // "hanging up", "ending the connections"), `ownFailure` naming the
  // program's side when the port itself did not fail.
  static void logOpening(const std::string& portName);
  static void logConnected(const std::string& portName);
  void logRefused(const std::string& portName, const char* action) const;
  void logFailure(const std::string& portName, const char* action, const char* ownFailure) const;
};
