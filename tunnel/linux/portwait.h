// The bridges' wait for an overlapped request on the port they opened.
#pragma once

#include "win32api.h"

enum class PortWait { done, stopped, failed };

// Waits for the request; when `stopEvent` is set first, the request is
// cancelled and waited for. A failure leaves its error as the last error.
inline PortWait finishRequest(HANDLE port, OVERLAPPED* o, HANDLE stopEvent, DWORD* bytes) {
  HANDLE waits[2] = {o->hEvent, stopEvent};
  bool cancelled = false;
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
    CancelIo(port);
    cancelled = true;
  }
  if (GetOverlappedResult(port, o, bytes, TRUE)) return PortWait::done;
  return cancelled || GetLastError() == ERROR_OPERATION_ABORTED ? PortWait::stopped : PortWait::failed;
}
