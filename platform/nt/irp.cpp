// Requests (IRPs): issuing them to a driver, completion, cancellation and
// the checks a verifier makes on each: completed exactly once, never with a
// cancel routine still set, a dispatch that does not pend must complete, a
// pending one must be marked so, and no request may be left at tear-down.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>
#include <utility>

#include "core/fault.h"
#include "core/testaids.h"
#include "core/threadstate.h"
#include "io.h"
#include "model/kmodel.h"
#include "model/windows.h"

namespace {

// The requests issued and not yet delivered (under the I/O lock), linked
// through the requests themselves: issuing one allocates nothing here.
class RequestList {
 public:
  struct Iterator {
    ModelIrp* at;
    ModelIrp* operator*() const { return at; }
    Iterator& operator++() {
      at = at->nextOutstanding;
      return *this;
    }
    bool operator!=(const Iterator& o) const { return at != o.at; }
  };
  Iterator begin() const { return {first_}; }
  Iterator end() const { return {nullptr}; }
  bool empty() const { return first_ == nullptr; }
  size_t size() const { return count_; }
  void insert(ModelIrp* m) {
    m->previousOutstanding = last_;
    m->nextOutstanding = nullptr;
    (last_ != nullptr ? last_->nextOutstanding : first_) = m;
    last_ = m;
    ++count_;
  }
  void erase(ModelIrp* m) {
    (m->previousOutstanding != nullptr ? m->previousOutstanding->nextOutstanding : first_) = m->nextOutstanding;
    (m->nextOutstanding != nullptr ? m->nextOutstanding->previousOutstanding : last_) = m->previousOutstanding;
    m->nextOutstanding = m->previousOutstanding = nullptr;
    --count_;
  }

 private:
  ModelIrp* first_ = nullptr;
  ModelIrp* last_ = nullptr;
  size_t count_ = 0;
};

RequestList& outstanding() {
  static auto* list = new RequestList;
  return *list;
}
uint64_t nextIrpNumber = 1;
unsigned deliveryPauseUs = 0;  // BootOptions::deliveryPauseUs

// Records of delivered requests kept for the next ones (under the I/O lock),
// and apart from them their system buffers (under a lock of their own): a
// request in the steady state allocates nothing. AddressSanitizer builds
// free each record and buffer instead, so that a driver that touches a
// request after its completion is caught.
#if defined(__SANITIZE_ADDRESS__)
const size_t keptRecords = 0;
#else
const size_t keptRecords = 64;
#endif
// Made all at once on first use, as a lookaside list is: requests in flight
// that outnumber every earlier peak take a spare record, not a new one.
std::vector<ModelIrp*>& spareRecords() {
  static auto* spare = [] {
    auto* v = new std::vector<ModelIrp*>;
    v->reserve(keptRecords);
    for (size_t i = 0; i < keptRecords; ++i) v->push_back(new ModelIrp);
    return v;
  }();
  return *spare;
}

struct SpareBuffer {
  void* memory;
  uint32_t capacity;
};
std::mutex& buffersLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::vector<SpareBuffer>& spareBuffers() {
  static auto* spare = [] {
    auto* v = new std::vector<SpareBuffer>;
    v->reserve(keptRecords);
    return v;
  }();
  return *spare;
}

// The request's system buffer back to the spares (a large transfer's is not
// kept), as soon as its bytes have been copied out: before its caller hears
// of the completion, whose next request (a stream's next read, of the same
// size) then finds it.
void giveBackBuffer(ModelIrp* m) {
  if (m->buffer == nullptr) return;
  void* memory = m->buffer;
  uint32_t capacity = m->bufferCapacity;
  m->buffer = nullptr;
  m->bufferCapacity = 0;
  if (capacity <= 64 * 1024) {
    std::lock_guard<std::mutex> lock(buffersLock());
    if (spareBuffers().size() < keptRecords) {
      spareBuffers().push_back({memory, capacity});
      return;
    }
  }
  std::free(memory);
}

// The spare buffer that fits `size` best, if one is large enough. (The
// first large enough would do as well, were it not that small requests then
// took the one large buffer, and the large read that came next allocated.)
bool takeSpareBuffer(ModelIrp* m, uint32_t size) {
  std::lock_guard<std::mutex> lock(buffersLock());
  std::vector<SpareBuffer>& spares = spareBuffers();
  size_t best = spares.size();
  for (size_t i = 0; i < spares.size(); ++i) {
    if (spares[i].capacity >= size && (best == spares.size() || spares[i].capacity < spares[best].capacity)) best = i;
  }
  if (best == spares.size()) return false;
  m->buffer = spares[best].memory;
  m->bufferCapacity = spares[best].capacity;
  spares[best] = spares.back();
  spares.pop_back();
  return true;
}

ModelIrp* takeRecord() {
  {
    std::lock_guard<std::mutex> lock(model::ioLock());
    if (!spareRecords().empty()) {
      ModelIrp* m = spareRecords().back();
      spareRecords().pop_back();
      *m = ModelIrp();
      return m;
    }
  }
  return new ModelIrp;
}

ModelIrp* modelOf(PIRP irp) {
  if (irp == nullptr || irp->Model == nullptr || irp->Model->magic != irpMagic) {
    model::fault("a request routine was called with %p, which is no request", (void*)irp);
  }
  return irp->Model;
}

void freeIrp(ModelIrp* m) {
  m->magic = 0;
  giveBackBuffer(m);
  {
    std::lock_guard<std::mutex> lock(model::ioLock());
    if (spareRecords().size() < keptRecords) {
      spareRecords().push_back(m);
      return;
    }
  }
  delete m;
}

// Hands the result to whoever waits for it; the request is gone afterwards.
void deliver(ModelIrp* m) {
  NTSTATUS status = m->irp.IoStatus.Status;
  ULONG_PTR information = m->irp.IoStatus.Information;
  if (m->copyTo != nullptr && !NT_ERROR(status)) {
    size_t n = information < m->copyLimit ? information : m->copyLimit;
    if (n > 0) std::memcpy(m->copyTo, m->systemBuffer, n);
  }
  m->systemBuffer = nullptr;
  giveBackBuffer(m);

  model::ObjectHeader* file = m->file;
  if (m->overlapped != nullptr && m->event != nullptr && file != nullptr) {
    // The system lets go of the request's file in the same step (the
    // caller's thread) as it reports the completion: a caller that sees it,
    // closes the handle and opens again has had its close reach the driver
    // first. The last reference sends IRP_MJ_CLOSE here, as at the end.
    model::dereferenceObject(file);
    file = nullptr;
  }
  if (m->overlapped != nullptr) {
    PRKEVENT event = m->event != nullptr ? static_cast<PRKEVENT>(model::bodyOf(m->event))
                                         : &reinterpret_cast<FileObject*>(m->file)->body.Model->completion;
    // The system completes a request in its thread (an APC): the status and
    // the event's signal arrive together. Here another thread delivers, so
    // both are made under the dispatcher lock: a caller that sees the status
    // and issues its next request on the same event resets the event only
    // after this signal, which therefore never wakes the wait for the next.
    model::SignalScope signal;
    __atomic_store_n(&m->overlapped->InternalHigh, information, __ATOMIC_RELEASE);
    __atomic_store_n(&m->overlapped->Internal, (ULONG_PTR)(ULONG)status, __ATOMIC_RELEASE);
    if (deliveryPauseUs != 0) std::this_thread::sleep_for(std::chrono::microseconds(deliveryPauseUs));
    event->Header.SignalState = 1;
    signal.wake(event);
  } else if (m->file != nullptr) {
    KeSetEvent(&reinterpret_cast<FileObject*>(m->file)->body.Model->completion, IO_NO_INCREMENT, FALSE);
  }
  if (m->overlapped != nullptr && deliveryPauseUs != 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(deliveryPauseUs));
  }
  if (m->waiterDone != nullptr) {
    model::SignalScope signal;
    m->waiterResult->status = status;
    m->waiterResult->information = information;
    m->waiterResult->heldFile = file;
    file = nullptr;
    *m->waiterDone = true;
    signal.wake(m->waiterDone);
  }
  if (m->event != nullptr) model::dereferenceObject(m->event);

  bool release;
  {
    std::lock_guard<std::mutex> lock(model::ioLock());
    outstanding().erase(m);
    m->delivered = true;
    release = m->pins == 0;
  }
  if (release) freeIrp(m);
  if (file != nullptr) model::dereferenceObject(file);
}

NTSTATUS NTAPI invalidDeviceRequest(PDEVICE_OBJECT, PIRP irp);

// Pins keep a request's memory while a canceller still looks at it.
std::vector<ModelIrp*> pinRequests(model::ObjectHeader* file, uint32_t thread) {
  std::vector<ModelIrp*> pinned;
  std::lock_guard<std::mutex> lock(model::ioLock());
  for (ModelIrp* m : outstanding()) {
    if (m->thread == thread && !m->completed && (file == nullptr || m->file == file)) {
      ++m->pins;
      pinned.push_back(m);
    }
  }
  return pinned;
}

void unpin(ModelIrp* m) {
  bool release;
  {
    std::lock_guard<std::mutex> lock(model::ioLock());
    release = --m->pins == 0 && m->delivered;
  }
  if (release) freeIrp(m);
}

struct Worker {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::pair<void (*)(void*), void*>> work;
  bool busy = false;
  bool stopping = false;
  std::thread thread;
};
Worker& worker() {
  static auto* w = new Worker;
  return *w;
}

void workerBody() {
  Worker& w = worker();
  std::unique_lock<std::mutex> lock(w.lock);
  for (;;) {
    w.changed.wait(lock, [&] { return w.stopping || !w.work.empty(); });
    if (w.work.empty()) break;
    auto item = w.work.front();
    w.work.pop_front();
    w.busy = true;
    lock.unlock();
    item.first(item.second);
    lock.lock();
    w.busy = false;
    w.changed.notify_all();
  }
}

}  // namespace

namespace model {

std::mutex& ioLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

const char* majorName(int major) {
  static const char* const names[] = {
      "IRP_MJ_CREATE", "IRP_MJ_CREATE_NAMED_PIPE", "IRP_MJ_CLOSE", "IRP_MJ_READ", "IRP_MJ_WRITE",
      "IRP_MJ_QUERY_INFORMATION", "IRP_MJ_SET_INFORMATION", "IRP_MJ_QUERY_EA", "IRP_MJ_SET_EA",
      "IRP_MJ_FLUSH_BUFFERS", "IRP_MJ_QUERY_VOLUME_INFORMATION", "IRP_MJ_SET_VOLUME_INFORMATION",
      "IRP_MJ_DIRECTORY_CONTROL", "IRP_MJ_FILE_SYSTEM_CONTROL", "IRP_MJ_DEVICE_CONTROL",
      "IRP_MJ_INTERNAL_DEVICE_CONTROL", "IRP_MJ_SHUTDOWN", "IRP_MJ_LOCK_CONTROL", "IRP_MJ_CLEANUP",
      "IRP_MJ_CREATE_MAILSLOT", "IRP_MJ_QUERY_SECURITY", "IRP_MJ_SET_SECURITY", "IRP_MJ_POWER",
      "IRP_MJ_SYSTEM_CONTROL", "IRP_MJ_DEVICE_CHANGE", "IRP_MJ_QUERY_QUOTA", "IRP_MJ_SET_QUOTA", "IRP_MJ_PNP"};
  return major >= 0 && major <= IRP_MJ_MAXIMUM_FUNCTION ? names[major] : "IRP_MJ_?";
}

std::string describeRequest(const ModelIrp* m) {
  std::string text = "request #" + std::to_string(m->number) + " (" + majorName(m->stack.MajorFunction);
  if (m->stack.MajorFunction == IRP_MJ_DEVICE_CONTROL) {
    char code[16];
    std::snprintf(code, sizeof code, " 0x%08X", m->stack.Parameters.DeviceIoControl.IoControlCode);
    text += code;
  }
  std::string device = m->device != nullptr && m->device->Model != nullptr ? m->device->Model->name : "";
  text += " on " + (device.empty() ? std::string("an unnamed device") : device);
  text += ", issued by thread " + std::to_string(m->thread) + ")";
  return text;
}

namespace {

// A system buffer of `size` bytes (none for 0), filled with a pattern as
// pool is (in the test builds: a driver that returns bytes it never wrote
// shows the pattern), holding `input` first when given; `output` of `outputLength`
// bytes gets the completed bytes back.
// `outputSide`: the request answers with bytes for the caller (a read, a
// device control, a query), whose count must fit the caller's buffer.
void giveSystemBuffer(ModelIrp* m, uint32_t size, const void* input, uint32_t inputLength, void* output,
                      uint32_t outputLength, bool outputSide) {
  // A new record holds no buffer: it takes a spare one, or a new one.
  if (size > 0) {
    if (!takeSpareBuffer(m, size)) {
      m->bufferCapacity = size < 4096 ? 4096 : size;
      m->buffer = std::malloc(m->bufferCapacity);
    }
    m->systemBuffer = m->buffer;
    if (model::testAids) std::memset(m->systemBuffer, 0xCD, size);
    if (inputLength > 0) std::memcpy(m->systemBuffer, input, inputLength);
  }
  // Nothing comes back into a caller's buffer of no length.
  m->copyTo = outputLength > 0 ? output : nullptr;
  m->copyLimit = outputLength;
  m->outputSide = outputSide;
}

}  // namespace

ModelIrp* newIrp(ObjectHeader* file, PDEVICE_OBJECT device, uint8_t major, bool referenceFile) {
  ModelIrp* m = takeRecord();
  std::memset(&m->irp, 0, sizeof m->irp);
  std::memset(&m->stack, 0, sizeof m->stack);
  m->irp.Type = 6;
  m->irp.Size = sizeof(IRP);
  m->irp.StackCount = 1;
  m->irp.CurrentLocation = 1;
  m->irp.RequestorMode = UserMode;
  m->irp.Tail.Overlay.CurrentStackLocation = &m->stack;
  m->irp.Model = m;
  m->stack.MajorFunction = major;
  m->stack.DeviceObject = device;
  m->device = device;
  m->thread = thisThread().id;
  m->irp.Tail.Overlay.Thread = (PVOID)(uintptr_t)m->thread;
  if (file != nullptr) {
    PFILE_OBJECT fileObject = static_cast<PFILE_OBJECT>(bodyOf(file));
    m->stack.FileObject = fileObject;
    m->irp.Tail.Overlay.OriginalFileObject = fileObject;
    if (referenceFile) {
      referenceObject(file);
      m->file = file;
    }
  }
  std::lock_guard<std::mutex> lock(ioLock());
  m->number = nextIrpNumber++;
  outstanding().insert(m);
  return m;
}

NTSTATUS callDriver(ModelIrp* m) {
  requirePassiveWithoutLocks("an I/O request issued");
  PDEVICE_OBJECT device = m->device;
  PDRIVER_DISPATCH dispatch = device->DriverObject->MajorFunction[m->stack.MajorFunction];
  if (dispatch == nullptr) dispatch = invalidDeviceRequest;

  NTSTATUS status = dispatch(device, &m->irp);

  // The request stays in memory until it is marked returned below.
  auto name = [&] { return describeRequest(m); };
  ThreadState& t = thisThread();
  if (t.irql != PASSIVE_LEVEL) fault("the dispatch routine for %s returned at IRQL %u", name().c_str(), t.irql);
  if (holdsSpinLocks()) fault("the dispatch routine for %s returned holding a spin lock", name().c_str());

  bool deliverNow;
  {
    std::lock_guard<std::mutex> lock(ioLock());
    bool markedPending = (m->stack.Control & SL_PENDING_RETURNED) != 0;
    if (status == STATUS_PENDING) {
      if (!markedPending) {
        fault("the dispatch routine returned STATUS_PENDING for %s without marking it pending", name().c_str());
      }
    } else {
      if (!m->completed) {
        fault("the dispatch routine returned 0x%08X for %s without completing it", (unsigned)status, name().c_str());
      }
      if (markedPending) {
        fault("the dispatch routine marked %s pending but returned 0x%08X", name().c_str(), (unsigned)status);
      }
      if (m->irp.IoStatus.Status != status) {
        fault("the dispatch routine completed %s with 0x%08X but returned 0x%08X", name().c_str(),
              (unsigned)m->irp.IoStatus.Status, (unsigned)status);
      }
    }
    m->dispatchReturned = true;
    deliverNow = m->completed;
  }
  if (deliverNow) deliver(m);
  return status;
}

void waitFor(IoResult* result, bool* done) {
  {
    std::unique_lock<std::mutex> lock(dispatcherLock());
    const void* key = done;
    while (!*done) waitForKeys(lock, &key, 1);
  }
  if (result->heldFile != nullptr) dereferenceObject(result->heldFile);
  result->heldFile = nullptr;
}

void deferToWorker(void (*work)(void*), void* argument) {
  Worker& w = worker();
  std::lock_guard<std::mutex> lock(w.lock);
  w.work.emplace_back(work, argument);
  w.changed.notify_all();
}

void waitForWorker() {
  Worker& w = worker();
  std::unique_lock<std::mutex> lock(w.lock);
  w.changed.wait(lock, [&] { return w.work.empty() && !w.busy; });
}

void startIoManager(unsigned pauseUs) {
  deliveryPauseUs = pauseUs;
  Worker& w = worker();
  w.stopping = false;
  w.thread = std::thread(workerBody);
}

void stopIoManager() {
  Worker& w = worker();
  {
    std::lock_guard<std::mutex> lock(w.lock);
    w.stopping = true;
    w.changed.notify_all();
  }
  w.thread.join();
}

bool requestPendingAt(const void* request) {
  std::lock_guard<std::mutex> lock(ioLock());
  for (ModelIrp* m : outstanding()) {
    if ((const void*)&m->irp == request) return !m->completed;
  }
  return false;
}

size_t outstandingRequestCount() {
  std::lock_guard<std::mutex> lock(ioLock());
  return outstanding().size();
}

void requireNoRequestsLeft() {
  std::lock_guard<std::mutex> lock(ioLock());
  if (outstanding().empty()) return;
  std::string list;
  for (ModelIrp* m : outstanding()) list += "\n  " + describeRequest(m);
  fault("%zu request(s) still outstanding at tear-down:%s", outstanding().size(), list.c_str());
}

NTSTATUS submitRequest(ObjectHeader* fileHeader, const IoRequest& request, _OVERLAPPED* overlapped,
                       ObjectHeader* event, IoResult* result) {
  PFILE_OBJECT fileObject = static_cast<PFILE_OBJECT>(bodyOf(fileHeader));
  ModelFile* file = fileObject->Model;
  std::unique_lock<std::mutex> serial(file->busy, std::defer_lock);
  if (file->synchronous) serial.lock();

  PDEVICE_OBJECT device = file->device;
  ModelIrp* m = newIrp(fileHeader, device, request.major, true);
  IO_STACK_LOCATION& s = m->stack;
  bool buffered = (device->Flags & DO_BUFFERED_IO) != 0;
  switch (request.major) {
    case IRP_MJ_READ:
      s.Parameters.Read.Length = request.outputLength;
      if (buffered) giveSystemBuffer(m, request.outputLength, nullptr, 0, request.output, request.outputLength, true);
      m->irp.UserBuffer = request.output;
      break;
    case IRP_MJ_WRITE:
      s.Parameters.Write.Length = request.inputLength;
      if (buffered) giveSystemBuffer(m, request.inputLength, request.input, request.inputLength, nullptr, 0, false);
      m->irp.UserBuffer = const_cast<void*>(request.input);
      break;
    case IRP_MJ_DEVICE_CONTROL: {
      s.Parameters.DeviceIoControl.IoControlCode = request.code;
      s.Parameters.DeviceIoControl.InputBufferLength = request.inputLength;
      s.Parameters.DeviceIoControl.OutputBufferLength = request.outputLength;
      if (METHOD_FROM_CTL_CODE(request.code) == METHOD_NEITHER) {
        s.Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(request.input);
        m->irp.UserBuffer = request.output;
        break;
      }
      // The other methods are given their buffers the METHOD_BUFFERED way;
      // the product's drivers only use that one.
      uint32_t size = request.inputLength > request.outputLength ? request.inputLength : request.outputLength;
      giveSystemBuffer(m, size, request.input, request.inputLength, request.output, request.outputLength, true);
      m->irp.UserBuffer = request.output;
      break;
    }
    case IRP_MJ_QUERY_INFORMATION:
      s.Parameters.QueryFile.Length = request.outputLength;
      s.Parameters.QueryFile.FileInformationClass = (FILE_INFORMATION_CLASS)request.code;
      giveSystemBuffer(m, request.outputLength, nullptr, 0, request.output, request.outputLength, true);
      break;
    case IRP_MJ_SET_INFORMATION:
      s.Parameters.SetFile.Length = request.inputLength;
      s.Parameters.SetFile.FileInformationClass = (FILE_INFORMATION_CLASS)request.code;
      giveSystemBuffer(m, request.inputLength, request.input, request.inputLength, nullptr, 0, false);
      break;
    default:
      break;
  }
  m->irp.AssociatedIrp.SystemBuffer = m->systemBuffer;

  bool done = false;
  IoResult own;
  IoResult* waiterResult = result != nullptr ? result : &own;
  if (overlapped != nullptr) {
    __atomic_store_n(&overlapped->Internal, (ULONG_PTR)STATUS_PENDING, __ATOMIC_RELEASE);
    __atomic_store_n(&overlapped->InternalHigh, (ULONG_PTR)0, __ATOMIC_RELEASE);
    m->overlapped = overlapped;
    if (event != nullptr) {
      referenceObject(event);
      m->event = event;
      KeResetEvent(static_cast<PRKEVENT>(bodyOf(event)));
    }
  }
  if (overlapped == nullptr || file->synchronous) {
    m->waiterResult = waiterResult;
    m->waiterDone = &done;
  }
  if (event == nullptr) KeClearEvent(&file->completion);

  NTSTATUS status = callDriver(m);
  if (overlapped == nullptr || file->synchronous) {
    waitFor(waiterResult, &done);
    return waiterResult->status;
  }
  return status;
}

void cancelThreadRequests(ObjectHeader* file, uint32_t thread) {
  for (ModelIrp* m : pinRequests(file, thread)) {
    IoCancelIrp(&m->irp);
    unpin(m);
  }
}

bool cancelSynchronousRequests(uint32_t thread) {
  bool any = false;
  for (ModelIrp* m : pinRequests(nullptr, thread)) {
    if (m->waiterDone != nullptr) {
      IoCancelIrp(&m->irp);
      any = true;
    }
    unpin(m);
  }
  return any;
}

void cancelExitingThreadRequests(uint32_t thread) {
  cancelThreadRequests(nullptr, thread);
  // As the system does, the thread ends only when its requests have.
  for (int waited = 0;; ++waited) {
    bool any = false;
    {
      std::lock_guard<std::mutex> lock(ioLock());
      for (ModelIrp* m : outstanding()) any = any || (m->thread == thread && !m->completed);
    }
    if (!any) return;
    if (waited == 300000) {
      fault("thread %u is ending, but a request it issued is not completed after 5 minutes of cancelling", thread);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

DWORD win32ErrorOf(NTSTATUS status) {
  switch (status) {
    case STATUS_SUCCESS: return ERROR_SUCCESS;
    case STATUS_CANCELLED: return ERROR_OPERATION_ABORTED;
    case STATUS_INVALID_PARAMETER: return ERROR_INVALID_PARAMETER;
    case STATUS_BUFFER_TOO_SMALL: return ERROR_INSUFFICIENT_BUFFER;
    case STATUS_BUFFER_OVERFLOW: return ERROR_MORE_DATA;
    case STATUS_UNSUCCESSFUL: return ERROR_GEN_FAILURE;
    case STATUS_INVALID_DEVICE_REQUEST: return ERROR_INVALID_FUNCTION;
    case STATUS_NOT_IMPLEMENTED: return ERROR_INVALID_FUNCTION;
    case STATUS_INSUFFICIENT_RESOURCES: return ERROR_NO_SYSTEM_RESOURCES;
    case STATUS_NO_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    case STATUS_OBJECT_NAME_NOT_FOUND: return ERROR_FILE_NOT_FOUND;
    case STATUS_OBJECT_PATH_NOT_FOUND: return ERROR_PATH_NOT_FOUND;
    case STATUS_OBJECT_NAME_INVALID: return ERROR_INVALID_NAME;
    case STATUS_OBJECT_NAME_COLLISION: return ERROR_ALREADY_EXISTS;
    case STATUS_NO_SUCH_DEVICE: return ERROR_FILE_NOT_FOUND;
    case STATUS_ACCESS_DENIED: return ERROR_ACCESS_DENIED;
    case STATUS_SHARING_VIOLATION: return ERROR_SHARING_VIOLATION;
    case STATUS_TOO_MANY_OPENED_FILES: return ERROR_TOO_MANY_OPEN_FILES;
    case STATUS_INVALID_HANDLE: return ERROR_INVALID_HANDLE;
    case STATUS_OBJECT_TYPE_MISMATCH: return ERROR_INVALID_HANDLE;
    case STATUS_NOT_SUPPORTED: return ERROR_NOT_SUPPORTED;
    case STATUS_DEVICE_BUSY: return ERROR_BUSY;
    case STATUS_DEVICE_NOT_CONNECTED: return ERROR_DEVICE_NOT_CONNECTED;
    case STATUS_DEVICE_DOES_NOT_EXIST: return ERROR_DEV_NOT_EXIST;
    case STATUS_TIMEOUT: return ERROR_TIMEOUT;
    case STATUS_PENDING: return ERROR_IO_PENDING;
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace model

namespace {

// What the system answers for a major function the driver does not serve.
NTSTATUS NTAPI invalidDeviceRequest(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  irp->IoStatus.Information = 0;
  IofCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

}  // namespace

namespace {
std::atomic<kmodel::CompletionHook> completionHook{nullptr};
std::atomic<void*> completionHookContext{nullptr};
}  // namespace

void kmodel::setCompletionHook(CompletionHook hook, void* context) {
  completionHookContext.store(context);
  completionHook.store(hook);
}

void IofCompleteRequest(PIRP irp, CCHAR /*priorityBoost*/) {
  ModelIrp* m = modelOf(irp);
  KIRQL irql = model::thisThread().irql;
  if (irql > DISPATCH_LEVEL) model::fault("IofCompleteRequest at IRQL %u", irql);
  bool deliverNow;
  int major;
  {
    std::lock_guard<std::mutex> lock(model::ioLock());
    major = m->stack.MajorFunction;  // the request may be gone once the lock is released
    auto name = [&] { return model::describeRequest(m); };
    if (m->completed) model::fault("%s completed twice", name().c_str());
    if (__atomic_load_n(&irp->CancelRoutine, __ATOMIC_SEQ_CST) != nullptr) {
      model::fault("%s completed while it still has a cancel routine", name().c_str());
    }
    if (irp->IoStatus.Status == STATUS_PENDING) model::fault("%s completed with STATUS_PENDING", name().c_str());
    // A 0-byte buffer counts too: the caller would be told of bytes it never got.
    if (m->outputSide && !NT_ERROR(irp->IoStatus.Status) && irp->IoStatus.Information > m->copyLimit) {
      model::fault("%s completed with Information %lu, more than the caller's %u-byte buffer", name().c_str(),
                   (unsigned long)irp->IoStatus.Information, m->copyLimit);
    }
    m->completed = true;
    deliverNow = m->dispatchReturned;
  }
  if (deliverNow) deliver(m);
  kmodel::CompletionHook hook = completionHook.load();
  if (hook != nullptr) hook(major, completionHookContext.load());
}

BOOLEAN IoCancelIrp(PIRP irp) {
  modelOf(irp);
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  irp->Cancel = TRUE;
  PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
  if (routine == nullptr) {
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  irp->CancelIrql = irql;
  routine(IoGetCurrentIrpStackLocation(irp)->DeviceObject, irp);
  if (model::holdsCancelSpinLock()) model::fault("a cancel routine returned without releasing the cancel spin lock");
  if (model::thisThread().irql != irql) {
    model::fault("a cancel routine returned at IRQL %u instead of the request's CancelIrql %u",
                 model::thisThread().irql, irql);
  }
  return TRUE;
}
