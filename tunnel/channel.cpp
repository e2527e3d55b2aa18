#include "channel.h"

#include <string.h>

namespace {

// A request whose wait was ended by a hand-set event is still pending in the
// driver, with its buffer and completion record: cancel it and wait until it
// has completed, so that neither goes out of use under the driver.
void finishRequest(TunnelData* data, OVERLAPPED* overlapped) {
  while (!HasOverlappedIoCompleted(overlapped)) {
    CancelIo(data->device);
    if (WaitForSingleObject(overlapped->hEvent, 100) == WAIT_FAILED) Sleep(10);
  }
}

// Issuing a request resets its event, so a stop that sets the flag and the
// event just before the request is issued would be lost, and the wait would
// last for ever. The flag is therefore looked at again once the request is
// pending: a stop that came earlier is seen here, one that comes later sets
// the event after the reset and ends the wait.
bool stopBeforeWait(volatile LONG* stop) { return stop != nullptr && flagSet(stop); }

// Sends a control request and waits for it, unless `stop` (when given) is
// set. An immediate completion, or an immediate failure for any reason but
// pending, answers 1 unreported.
int controlRequest(TunnelData* data, DWORD code, void* input, DWORD inputLength, void* output, DWORD outputLength,
                   HANDLE event, const char* name, volatile LONG* stop) {
  OVERLAPPED overlapped;
  memset(&overlapped, 0, sizeof overlapped);
  overlapped.hEvent = event;
  DWORD returned = 0;
  if (DeviceIoControl(data->device, code, input, inputLength, output, outputLength, &returned, &overlapped) ||
      GetLastError() != ERROR_IO_PENDING) {
    return 1;
  }
  DWORD result = stopBeforeWait(stop) ? WAIT_OBJECT_0 : WaitForSingleObject(event, INFINITE);
  int ok = 1;
  if (result != WAIT_OBJECT_0) {
    tunnelPrint("%s(): WaitForSingleObject returns %d [%d]\n", name, (int)result, (int)GetLastError());
    ok = 0;
  }
  finishRequest(data, &overlapped);
  return ok;
}

// A read or write: started, and waited for when pending unless `stop` is
// set (the flag of the thread that issues it).
int transfer(TunnelData* data, bool reading, char* buffer, DWORD count, DWORD* bytes, volatile LONG* stop) {
  OVERLAPPED overlapped;
  memset(&overlapped, 0, sizeof overlapped);
  overlapped.hEvent = reading ? data->readEvent : data->writeEvent;
  *bytes = 0;
  BOOL started = reading ? ReadFile(data->device, buffer, count, bytes, &overlapped)
                         : WriteFile(data->device, buffer, count, bytes, &overlapped);
  if (started) return 1;
  if (GetLastError() != ERROR_IO_PENDING) {
    if (!reading) tunnelPrint("%s", flavour::writeRefusedText);
    return 0;
  }
  if (!stopBeforeWait(stop)) GetOverlappedResult(data->device, &overlapped, bytes, TRUE);
  // A request still pending here was woken by hand (a stop): it ends now, by
  // cancellation or by completing first, and its bytes, if any, still count.
  finishRequest(data, &overlapped);
  if (GetOverlappedResult(data->device, &overlapped, bytes, FALSE)) return 1;
  tunnelPrint(reading ? flavour::readFailedText : flavour::writeFailedText, (int)GetLastError());
  return 0;
}

HANDLE autoResetEvent() { return CreateEventA(nullptr, FALSE, FALSE, nullptr); }

}  // namespace

int setupDeviceChannel(TunnelData* data) {
  data->device = CreateFileA(flavour::devicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
#if TUNNEL_LON
  if (data->device == INVALID_HANDLE_VALUE) return 0;
#endif
  data->readEvent = autoResetEvent();
  data->writeEvent = autoResetEvent();
  data->controlEvent = autoResetEvent();
#if TUNNEL_LON
  if (data->readEvent == nullptr || data->writeEvent == nullptr || data->controlEvent == nullptr) return 0;
#endif
  if (data->consoleMode) {
    data->debugEvent = autoResetEvent();
    if (data->debugEvent == nullptr) return 0;
  }
#if !TUNNEL_LON
  // Reads of the service device return at once with what is there; a device
  // that could not be opened shows here.
  COMMTIMEOUTS timeouts = {0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0};
  if (!SetCommTimeouts(data->device, &timeouts)) {
    tunnelPrint("Unable to set comm timeouts. Err = %d\n", (int)GetLastError());
    return 0;
  }
#endif
  data->openEvent = CreateEventA(nullptr, TRUE, FALSE, flavour::openEventName);
  if (data->openEvent == nullptr) {
    tunnelPrint("Unable to create openEvent. Err = %d\n", (int)GetLastError());
    return 0;
  }
  if (!WriteHandle(data)) {
    tunnelPrint("Unable to write  openEvent handle. Err = %d\n", (int)GetLastError());
    return 0;
  }
  return 1;
}

int ReadTunnelPort(TunnelData* data, char* buffer, DWORD count, DWORD* bytesRead) {
  return transfer(data, true, buffer, count, bytesRead, &writeStop);  // the pump's
}

int WriteTunnelPort(TunnelData* data, const char* buffer, DWORD count, DWORD* bytesWritten) {
  return transfer(data, false, const_cast<char*>(buffer), count, bytesWritten, &readStop);  // readThread's
}

int WriteHandle(TunnelData* data) {
  // The driver takes the handle value as 4 bytes.
  DWORD value = (DWORD)(ULONG_PTR)data->openEvent;
  return controlRequest(data, WriteHandleCode, &value, sizeof value, nullptr, 0, data->controlEvent, "WriteHandle", nullptr);
}

int WriteOpened(TunnelData* data, DWORD value) {
  return controlRequest(data, WriteOpenedCode, &value, sizeof value, nullptr, 0, data->controlEvent, "WriteOpened", nullptr);
}

int WriteClosed(TunnelData* data) {
  return controlRequest(data, WriteClosedCode, nullptr, 0, nullptr, 0, data->controlEvent, "WriteClosed", nullptr);
}

int GetDebug(TunnelData* data, char* buffer, DWORD size) {
  return controlRequest(data, GetDebugCode, nullptr, 0, buffer, size, data->debugEvent, "GetDebug", &debugStop);
}
