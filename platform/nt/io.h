// Records of the I/O manager shared by its source files.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core/io.h"
#include "core/objects.h"
#include "internal.h"

struct _OVERLAPPED;

struct ModelDriver {
  PDRIVER_OBJECT object = nullptr;
  std::string service;
  void* library = nullptr;  // dlopen handle when loaded from a file
};

struct ModelDevice {
  PDEVICE_OBJECT object = nullptr;
  std::string name;  // "\Device\COM7", or empty
  size_t extensionSize = 0;
  int openFiles = 0;
};

struct ModelFile {
  model::ObjectHeader* header = nullptr;
  PDEVICE_OBJECT device = nullptr;
  bool synchronous = false;
  bool opened = false;       // IRP_MJ_CREATE succeeded: a close is owed
  std::mutex busy;           // a synchronous file serves one request at a time
  KEVENT completion;         // signalled by completions without an event
};

typedef model::ObjectOf<FILE_OBJECT> FileObject;

const uint32_t irpMagic = 0x49525031;  // "IRP1"

struct ModelIrp {
  IRP irp;
  IO_STACK_LOCATION stack;
  uint32_t magic = irpMagic;
  uint64_t number = 0;
  uint32_t thread = 0;
  model::ObjectHeader* file = nullptr;  // referenced, except for IRP_MJ_CLOSE
  PDEVICE_OBJECT device = nullptr;

  // Buffered I/O: what goes back to the caller's buffer on completion.
  void* systemBuffer = nullptr;
  void* copyTo = nullptr;
  uint32_t copyLimit = 0;
  bool outputSide = false;  // Information is a count of bytes for the caller's buffer

  // Where the completion goes.
  _OVERLAPPED* overlapped = nullptr;
  model::ObjectHeader* event = nullptr;  // referenced
  model::IoResult* waiterResult = nullptr;
  bool* waiterDone = nullptr;

  // Guarded by the I/O manager's lock.
  bool completed = false;
  bool dispatchReturned = false;
  bool delivered = false;
  int pins = 0;
  ModelIrp* nextOutstanding = nullptr;  // the outstanding requests, in issue order
  ModelIrp* previousOutstanding = nullptr;

  // The memory behind systemBuffer while the request is under way; given
  // back to the spare buffers once its bytes have been delivered.
  void* buffer = nullptr;
  uint32_t bufferCapacity = 0;
};

namespace model {

std::mutex& ioLock();
const char* majorName(int major);
std::string describeRequest(const ModelIrp* irp);
PDEVICE_OBJECT findDeviceByWin32Name(const std::string& win32Name);
void noteFileOpened(PDEVICE_OBJECT device, int delta);

// Dispatches a request to its device's driver at PASSIVE_LEVEL and checks
// what the dispatch routine did; delivers it when already completed.
NTSTATUS callDriver(ModelIrp* irp);
ModelIrp* newIrp(model::ObjectHeader* file, PDEVICE_OBJECT device, uint8_t major, bool referenceFile);
// Waits for a request that the caller will not see again otherwise.
void waitFor(IoResult* result, bool* done);
// Runs work at PASSIVE_LEVEL on the I/O manager's worker thread.
void deferToWorker(void (*work)(void*), void* argument);
void waitForWorker();
size_t outstandingRequestCount();
bool requestPendingAt(const void* request);
void requireNoRequestsLeft();
void requireNoOpenFiles();

}  // namespace model
