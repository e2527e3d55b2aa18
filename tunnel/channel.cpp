#include "channel.h"

#include <string.h>

namespace {

// A request whose wait was ended by a hand-set event is still pending in the
// driver, with its buffer and completion record: cancel it and wait until it
// has completed, so that neither goes out of use under the driver.
void awaitRequestEnd(TunnelData* data, OVERLAPPED* overlapped) {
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
  awaitRequestEnd(data, &overlapped);
  return ok;
}

// Waits until the request has completed, or one of the stop flags is set;
// `woken` is the event a stop sets by hand (the request's own event, or
// another). A hand-set event that finds no flag set is an old signal and
// the wait goes on.
void waitForRequest(OVERLAPPED* overlapped, HANDLE woken, volatile LONG* stop, volatile LONG* alsoStop) {
  HANDLE events[2] = {overlapped->hEvent, woken};
  DWORD count = woken == overlapped->hEvent ? 1 : 2;
  while (!HasOverlappedIoCompleted(overlapped) && !stopBeforeWait(stop) && !stopBeforeWait(alsoStop)) {
    if (WaitForMultipleObjects(count, events, FALSE, INFINITE) == WAIT_FAILED) return;
  }
}

enum class ReadState { pending, succeeded, failed };

// Where the read is, without waiting; its count once it has succeeded.
ReadState readState(TunnelData* data, PortRead* read, DWORD* bytesRead) {
  if (read->doneAtOnce) {
    *bytesRead = read->bytes;
    return read->succeeded ? ReadState::succeeded : ReadState::failed;
  }
  if (!HasOverlappedIoCompleted(&read->overlapped)) return ReadState::pending;
  return GetOverlappedResult(data->device, &read->overlapped, bytesRead, FALSE) ? ReadState::succeeded
                                                                                 : ReadState::failed;
}

HANDLE autoResetEvent() { return CreateEventA(nullptr, FALSE, FALSE, nullptr); }

}  // namespace

int setupDeviceChannel(TunnelData* data) {
  data->device = CreateFileA(flavour::devicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
  if (flavour::checksChannelSetup && data->device == INVALID_HANDLE_VALUE) return 0;
  data->readEvent = autoResetEvent();
  data->writeEvent = autoResetEvent();
  data->controlEvent = autoResetEvent();
  if (flavour::checksChannelSetup &&
      (data->readEvent == nullptr || data->writeEvent == nullptr || data->controlEvent == nullptr)) {
    return 0;
  }
  if (debugTextShown(data)) {
    data->debugEvent = autoResetEvent();
    if (data->debugEvent == nullptr) return 0;
  }
  if (flavour::setsServiceTimeouts) {
    // Reads of the service device return at once with what is there; a
    // device that could not be opened shows here.
    COMMTIMEOUTS timeouts = {0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0};
    if (!SetCommTimeouts(data->device, &timeouts)) {
      tunnelFailure("Unable to set comm timeouts. Err = %d\n", (int)GetLastError());
      return 0;
    }
  }
  data->openEvent = CreateEventA(nullptr, TRUE, FALSE, flavour::openEventName);
  if (data->openEvent == nullptr) {
    tunnelFailure("Unable to create openEvent. Err = %d\n", (int)GetLastError());
    return 0;
  }
  if (!WriteHandle(data)) {
    tunnelFailure("Unable to write  openEvent handle. Err = %d\n", (int)GetLastError());
    return 0;
  }
  return 1;
}

int ReadTunnelPort(TunnelData* data, char* buffer, DWORD count, DWORD* bytesRead) {
  PortRead read;
  beginPortRead(data, &read, buffer, count, data->readEvent);
  return endPortRead(data, &read, bytesRead);
}

void beginPortRead(TunnelData* data, PortRead* read, char* buffer, DWORD count, HANDLE done) {
  memset(read, 0, sizeof *read);
  read->overlapped.hEvent = done;
  read->succeeded = ReadFile(data->device, buffer, count, &read->bytes, &read->overlapped);
  read->error = read->succeeded ? ERROR_SUCCESS : GetLastError();
  read->doneAtOnce = read->succeeded || read->error != ERROR_IO_PENDING;
}

bool portReadFailed(TunnelData* data, PortRead* read) {
  DWORD bytes;
  return readState(data, read, &bytes) == ReadState::failed;
}

bool portReadSucceeded(TunnelData* data, PortRead* read, DWORD* bytesRead) {
  return readState(data, read, bytesRead) == ReadState::succeeded;
}

int endPortRead(TunnelData* data, PortRead* read, DWORD* bytesRead) {
  if (read->doneAtOnce) {
    *bytesRead = read->bytes;
    SetLastError(read->error);  // failed at once: no message
    return read->succeeded ? 1 : 0;
  }
  // Only the pump reads the device: writeStop ends it, and readStop, set
  // while it pumps only when the connection has gone.
  waitForRequest(&read->overlapped, data->readEvent, &writeStop, &readStop);
  awaitRequestEnd(data, &read->overlapped);
  if (GetOverlappedResult(data->device, &read->overlapped, bytesRead, FALSE)) return 1;
  tunnelPrint(flavour::readFailedText, (int)GetLastError());
  return 0;
}

void abandonPortRead(TunnelData* data, PortRead* read) {
  if (!read->doneAtOnce) awaitRequestEnd(data, &read->overlapped);
}

int beginPortWrite(TunnelData* data, PortWrite* write, const char* buffer, DWORD count, HANDLE done) {
  *write = PortWrite();
  write->overlapped.hEvent = done;
  DWORD written = 0;
  if (!WriteFile(data->device, buffer, count, &written, &write->overlapped) && GetLastError() != ERROR_IO_PENDING) {
    tunnelFailure("%s", flavour::writeRefusedText);
    return 0;
  }
  // Pending, or done at once: its result is in the OVERLAPPED either way.
  write->pending = TRUE;
  return 1;
}

int endPortWrite(TunnelData* data, PortWrite* write, DWORD* bytesWritten) {
  *bytesWritten = 0;
  write->pending = FALSE;
  // Only readThread writes the device, so readStop is the flag that ends it.
  waitForRequest(&write->overlapped, data->writeEvent, &readStop, nullptr);
  // A request still pending here was woken by hand (a stop): it ends now, by
  // cancellation or by completing first, and its bytes, if any, still count.
  awaitRequestEnd(data, &write->overlapped);
  if (GetOverlappedResult(data->device, &write->overlapped, bytesWritten, FALSE)) return 1;
  tunnelFailure(flavour::writeFailedText, (int)GetLastError());
  return 0;
}

int WriteTunnelPort(TunnelData* data, const char* buffer, DWORD count, DWORD* bytesWritten) {
  PortWrite write;
  *bytesWritten = 0;
  if (!beginPortWrite(data, &write, buffer, count, data->writeEvent)) return 0;
  return endPortWrite(data, &write, bytesWritten);
}

bool createRequestEvents(HANDLE* events, int count) {
  for (int i = 0; i < count; ++i) {
    events[i] = autoResetEvent();
    if (events[i] == nullptr) {
      closeRequestEvents(events, i);
      return false;
    }
  }
  return true;
}

void closeRequestEvents(HANDLE* events, int count) {
  for (int i = 0; i < count; ++i) CloseHandle(events[i]);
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
