// The I/O manager as the Win32 side sees it: opening a device by its Win32
// name, sending requests on an open file, cancelling, closing.
#pragma once

#include <cstdint>
#include <string>

#include "model/basetypes.h"
#include "objects.h"

struct _OVERLAPPED;
struct _KEVENT;

namespace model {

struct IoResult {
  NTSTATUS status = 0;
  ULONG_PTR information = 0;
  // The request's reference on its file, handed to the waiting thread,
  // which lets it go before its call returns: as on Windows, where a
  // synchronous call completes in the caller's own thread, the file's last
  // reference (and so IRP_MJ_CLOSE) never trails behind in another thread.
  ObjectHeader* heldFile = nullptr;
};

struct IoRequest {
  uint8_t major = 0;           // IRP_MJ_READ, IRP_MJ_WRITE, IRP_MJ_DEVICE_CONTROL, ...
  uint32_t code = 0;           // control code, or information class
  const void* input = nullptr;
  uint32_t inputLength = 0;
  void* output = nullptr;
  uint32_t outputLength = 0;
};

// Opens "\\.\NAME": follows \??\NAME to its device and sends IRP_MJ_CREATE,
// waiting when the driver holds it. The file comes back with one reference
// (the handle's), or none with the status.
ObjectHeader* openDevice(const std::string& win32Name, uint32_t access, bool overlapped, NTSTATUS* status);

// The handle of the file is being closed: IRP_MJ_CLEANUP, then the handle's
// reference goes; IRP_MJ_CLOSE follows once no request holds the file.
void closeFileHandle(ObjectHeader* file);

bool isSynchronousFile(ObjectHeader* file);
// Signalled when a request on the file completes (overlapped without event).
_KEVENT* fileCompletionEvent(ObjectHeader* file);

// Sends a request. Without `overlapped` the call waits for the completion
// and returns its status in *result (a synchronous file also lets only one
// request through at a time). With `overlapped`, the completion fills it and
// signals `event` (or the file); the return value is the dispatch routine's
// (STATUS_PENDING when it completes later).
NTSTATUS submitRequest(ObjectHeader* file, const IoRequest& request, _OVERLAPPED* overlapped, ObjectHeader* event,
                       IoResult* result);

// CancelIo: cancels the calling thread's requests on the file.
void cancelThreadRequests(ObjectHeader* file, uint32_t thread);
// CancelSynchronousIo: cancels the request the thread waits for in a
// synchronous call (a CreateFile held by the driver, a read on a
// synchronous handle); false when it waits for none.
bool cancelSynchronousRequests(uint32_t thread);
// At thread exit: cancels the thread's requests and waits for them.
void cancelExitingThreadRequests(uint32_t thread);

// NTSTATUS to Win32 error, as the system maps them.
DWORD win32ErrorOf(NTSTATUS status);

}  // namespace model
