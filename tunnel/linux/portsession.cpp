/*
 * Holds one use of the port. open takes the handle exclusively and overlapped. end sets both
 * stopEvent and stop, so waits on either side return. fail records the error that ended the use on
 * its own. reset clears all of that before the next use. The log methods write the journal line
 * and move the published state to match.
 */
#include "portsession.h"

#include "log.h"
#include "portstatus.h"

// Manual reset, created unset: once end sets it, every wait on it returns until reset clears it.
PortSession::PortSession() { stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }

PortSession::~PortSession() {
  close();
  if (stopEvent != nullptr) CloseHandle(stopEvent);
}

void PortSession::reset() {
  stopping = false;
  failed = false;
  failure = 0;
  stop.clear();
  ResetEvent(stopEvent);
}

bool PortSession::open(const std::string& devicePath) {
  port = CreateFileA(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                     nullptr);
  return port != INVALID_HANDLE_VALUE;
}

void PortSession::close() {
  if (port == INVALID_HANDLE_VALUE) return;
  CloseHandle(port);
  port = INVALID_HANDLE_VALUE;
}

void PortSession::fail(DWORD error) {
  failure = error;
  failed = true;
}

// stopping is set before the signals, so a wait they end already sees who ended it.
void PortSession::end(bool byTheBridge) {
  if (byTheBridge) stopping = true;
  stop.set();
  SetEvent(stopEvent);
}

void PortSession::logOpening(const std::string& portName) {
  editionLog("%s: opened by a program", portName.c_str());
  statusOpening();
}

void PortSession::logConnected(const std::string& portName) {
  editionLog("%s: connected", portName.c_str());
  statusConnected();
}

void PortSession::logRefused(const std::string& portName, const char* action) const {
  editionLog("%s: the open was refused (error %lu): %s", portName.c_str(), (unsigned long)failure.load(), action);
}

void PortSession::logFailure(const std::string& portName, const char* action, const char* ownFailure) const {
  const char* name = portName.c_str();
  DWORD error = failure.load();
  if (error == ERROR_DEV_NOT_EXIST) {
    editionLog("%s: the connection to the station is over: %s", name, action);
  } else if (error != 0) {
    editionLog("%s: the port failed (error %lu): %s", name, (unsigned long)error, action);
  } else {
    editionLog("%s: %s: %s", name, ownFailure, action);
  }
}
