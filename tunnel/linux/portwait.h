// The bridges' wait for an overlapped request on the port they opened.
#pragma once

#include "win32api.h"

enum class PortWait { done, stopped, failed };

// Waits for the request; when `stopEvent` is set first, the request is
// cancelled and waited for. A failure leaves its error as the last error.
inline PortWait waitForPortRequest(HANDLE port, OVERLAPPED* o, HANDLE stopEvent, DWORD* bytes) {
  HANDLE waits[2] = {o->hEvent, stopEvent};
  bool cancelled = false;
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
    CancelIo(port);
    cancelled = true;
  }
  if (GetOverlappedResult(port, o, bytes, TRUE)) return PortWait::done;
  return cancelled || GetLastError() == ERROR_OPERATION_ABORTED ? PortWait::stopped : PortWait::failed;
}

// A read or write of the port, waited for as above; one the port refuses at
// once has failed, with its error as the last error.
inline PortWait readPort(HANDLE port, void* buffer, DWORD size, OVERLAPPED* o, HANDLE stopEvent, DWORD* bytes) {
  if (!ReadFile(port, buffer, size, nullptr, o) && GetLastError() != ERROR_IO_PENDING) return PortWait::failed;
  return waitForPortRequest(port, o, stopEvent, bytes);
}
inline PortWait writePort(HANDLE port, const void* data, DWORD size, OVERLAPPED* o, HANDLE stopEvent, DWORD* bytes) {
  if (!WriteFile(port, data, size, nullptr, o) && GetLastError() != ERROR_IO_PENDING) return PortWait::failed;
  return waitForPortRequest(port, o, stopEvent, bytes);
}

// Joins and closes a thread that may sit in a held open of the port: its
// synchronous I/O is cancelled again until it is gone (it may not have
// reached the open at the first cancel).
inline void joinCancellingOpen(HANDLE thread) {
  while (WaitForSingleObject(thread, 20) == WAIT_TIMEOUT) CancelSynchronousIo(thread);
  CloseHandle(thread);
}
