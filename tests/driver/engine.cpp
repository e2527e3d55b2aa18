#include "engine.h"

#include <atomic>
#include <thread>

#include "framework.h"
#include "model/kmodel.h"

namespace {

PDRIVER_OBJECT driverObject = nullptr;
bool completeAtOnce[2] = {false, false};
ULONG readTimerMs = 0;
std::atomic<bool> cancelBeforeClaim{false};
std::vector<ULONG> startedOrder[2][2];  // [service][queue], under the shared device lock
bool previousPending[2][2];
PIRP lastStarted[2][2];
std::atomic<int> timeoutActions{0};
std::thread canceller;

DeviceState* device(bool service) {
  for (PDEVICE_OBJECT d = driverObject->DeviceObject; d != nullptr; d = d->NextDevice) {
    if ((bool)stateOf(d)->isServiceDevice == service) return stateOf(d);
  }
  return nullptr;
}

RequestQueue* queueOf(DeviceState* state, engine::Queue queue) {
  return queue == engine::Reads ? &state->readQueue : &state->writeQueue;
}

ULONG lengthOf(PIRP request) {
  PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(request);
  if (s->MajorFunction == IRP_MJ_READ) return s->Parameters.Read.Length;
  if (s->MajorFunction == IRP_MJ_WRITE) return s->Parameters.Write.Length;
  return 0;
}

void forgetCursor(DeviceState* state, engine::Queue queue) {
  if (queue == engine::Reads) {
    state->readBuffer = nullptr;
  } else {
    state->writeData = nullptr;
    state->writeLength = state->writeDone = 0;
  }
}

// The start routines: entered at DISPATCH_LEVEL holding the shared lock.
void start(PDEVICE_OBJECT deviceObject, PIRP request, engine::Queue queue) {
  DeviceState* state = stateOf(deviceObject);
  bool service = state->isServiceDevice;
  startedOrder[service][queue].push_back(lengthOf(request));
  PIRP previous = lastStarted[service][queue];
  previousPending[service][queue] = previous != nullptr && kmodel::requestPending(previous);
  lastStarted[service][queue] = request;

  if (cancelBeforeClaim.exchange(false)) {
    // Another processor cancels the request now; its cancel routine waits
    // for the shared lock that this routine holds.
    canceller = std::thread([request] { IoCancelIrp(request); });
    for (bool cancelled = false; !cancelled;) {
      KIRQL irql;
      IoAcquireCancelSpinLock(&irql);
      cancelled = request->Cancel != FALSE;
      IoReleaseCancelSpinLock(irql);
      if (!cancelled) std::this_thread::yield();
    }
  }
  if (!claimRequest(request)) {
    unlockSharedAtDpc(state);
    return;
  }
  RequestQueue* q = queueOf(state, queue);
  if (completeAtOnce[queue]) {
    request->IoStatus.Information = lengthOf(request);
    unlockSharedAtDpc(state);
    completeAndStartNext(q, request, STATUS_SUCCESS, IO_NO_INCREMENT);
    return;
  }
  if (queue == engine::Reads) {
    state->readBuffer = static_cast<PUCHAR>(request->AssociatedIrp.SystemBuffer);
    state->readLength = lengthOf(request);
    state->readDone = 0;
    if (readTimerMs != 0) armTimer(&state->readTotalTimer, readTimerMs);
  } else {
    state->writeData = static_cast<PUCHAR>(request->AssociatedIrp.SystemBuffer);
    state->writeLength = lengthOf(request);
    state->writeDone = 0;
  }
  PDRIVER_CANCEL cancel = queue == engine::Reads ? readCancel : writeCancel;
  bool waiting = rearmCancel(request, cancel);
  unlockSharedAtDpc(state);
  if (!waiting) cancelNow(state, request, cancel);
}

void timeoutDpc(PKDPC, PVOID context, TimerRecord DeviceState::*timer, engine::Queue queue) {
  DeviceState* state = static_cast<DeviceState*>(context);
  lockSharedAtDpc(state);
  RequestQueue* q = queueOf(state, queue);
  PIRP current = q->current;
  if (!timerDue(&(state->*timer)) || !claimRequest(current)) {
    unlockSharedAtDpc(state);
    return;
  }
  ++timeoutActions;
  forgetCursor(state, queue);
  current->IoStatus.Information = 0;
  unlockSharedAtDpc(state);
  completeAndStartNext(q, current, STATUS_TIMEOUT, IO_NO_INCREMENT);
}

void NTAPI waitCancel(PDEVICE_OBJECT deviceObject, PIRP request) {
  IoReleaseCancelSpinLock(request->CancelIrql);
  DeviceState* state = stateOf(deviceObject);
  lockShared(state);
  if (state->waitRequest == request) state->waitRequest = nullptr;
  unlockShared(state);
  completeRequest(request, STATUS_CANCELLED, 0);
}

NTSTATUS NTAPI entryWithBackslash(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
  driverObject = driver;
  WCHAR text[256];
  ULONG n = path->Length / sizeof(WCHAR);
  RtlCopyMemory(text, path->Buffer, path->Length);
  text[n] = L'\\';
  UNICODE_STRING extended = {(USHORT)((n + 1) * sizeof(WCHAR)), (USHORT)sizeof text, text};
  return DriverEntry(driver, &extended);
}

NTSTATUS NTAPI entry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
  driverObject = driver;
  return DriverEntry(driver, path);
}

const char* serviceName() { return flavour::names.serviceKey; }

std::string narrowOf(PCUNICODE_STRING s) {
  std::string out;
  for (USHORT i = 0; i < s->Length / sizeof(WCHAR); ++i) out.push_back((char)s->Buffer[i]);
  return out;
}

std::vector<WCHAR> wide(const char* text) {
  std::vector<WCHAR> out;
  for (; *text != '\0'; ++text) out.push_back((WCHAR)(unsigned char)*text);
  out.push_back(L'\0');
  return out;
}

}  // namespace

// The engine's routines that the framework installs.
void FLAVOUR_START_WRITE(PDEVICE_OBJECT d, PIRP r) { start(d, r, engine::Writes); }
void FLAVOUR_START_READ(PDEVICE_OBJECT d, PIRP r) { start(d, r, engine::Reads); }
void NTAPI readTotalTimeoutDpc(PKDPC dpc, PVOID context, PVOID, PVOID) {
  timeoutDpc(dpc, context, &DeviceState::readTotalTimer, engine::Reads);
}
void NTAPI writeTotalTimeoutDpc(PKDPC dpc, PVOID context, PVOID, PVOID) {
  timeoutDpc(dpc, context, &DeviceState::writeTotalTimer, engine::Writes);
}
void NTAPI readIntervalTimeoutDpc(PKDPC dpc, PVOID context, PVOID, PVOID) {
  timeoutDpc(dpc, context, &DeviceState::intervalTimer, engine::Reads);
}

// A wait-on-mask request that waits until cancelled, enough for cleanup.
NTSTATUS portDeviceControl(DeviceState* state, PIRP request) {
  if (IoGetCurrentIrpStackLocation(request)->Parameters.DeviceIoControl.IoControlCode != IOCTL_SERIAL_WAIT_ON_MASK) {
    return completeRequest(request, STATUS_INVALID_PARAMETER, 0);
  }
  lockShared(state);
  if (state->waitRequest != nullptr) {
    unlockShared(state);
    return completeRequest(request, STATUS_INVALID_PARAMETER, 0);
  }
  IoMarkIrpPending(request);
  if (!rearmCancel(request, waitCancel)) {
    unlockShared(state);
    completeRequest(request, STATUS_CANCELLED, 0);
    return STATUS_PENDING;
  }
  state->waitRequest = request;
  unlockShared(state);
  return STATUS_PENDING;
}

namespace engine {

NTSTATUS load(bool trailingBackslash) {
  reset();
  return kmodel::loadDriver(serviceName(), trailingBackslash ? entryWithBackslash : entry);
}

void unload() { kmodel::unloadDriver(serviceName()); }

void reset() {
  completeAtOnce[0] = completeAtOnce[1] = false;
  readTimerMs = 0;
  cancelBeforeClaim = false;
  for (auto& s : startedOrder)
    for (auto& q : s) q.clear();
  for (auto& s : lastStarted)
    for (auto& q : s) q = nullptr;
  timeoutActions = 0;
  if (canceller.joinable()) canceller.join();
}

void setCompleteAtOnce(Queue queue, bool atOnce) { completeAtOnce[queue] = atOnce; }
void setReadTimer(ULONG milliseconds) { readTimerMs = milliseconds; }
void cancelNextBeforeClaim() { cancelBeforeClaim = true; }

std::vector<ULONG> started(bool service, Queue queue) {
  if (canceller.joinable()) canceller.join();
  DeviceState* state = device(service);
  lockShared(state);
  std::vector<ULONG> copy = startedOrder[service][queue];
  unlockShared(state);
  return copy;
}

bool previousWasPendingAtLastStart(bool service, Queue queue) { return previousPending[service][queue]; }

bool finish(bool service, Queue queue, NTSTATUS status) {
  DeviceState* state = device(service);
  RequestQueue* q = queueOf(state, queue);
  lockShared(state);
  PIRP current = q->current;
  if (!claimRequest(current)) {
    unlockShared(state);
    return false;
  }
  forgetCursor(state, queue);
  current->IoStatus.Information = 0;
  unlockShared(state);
  completeAndStartNext(q, current, status, IO_NO_INCREMENT);
  return true;
}

ULONG currentLength(bool service, Queue queue) {
  DeviceState* state = device(service);
  lockShared(state);
  PIRP current = queueOf(state, queue)->current;
  ULONG length = current != nullptr ? lengthOf(current) : 0;
  unlockShared(state);
  return length;
}

bool readCursorSet(bool service) {
  DeviceState* state = device(service);
  lockShared(state);
  bool set = state->readBuffer != nullptr;
  unlockShared(state);
  return set;
}

int timeoutsActedOn() { return timeoutActions; }

ULONG openCount() {
  DeviceState* port = device(false);
  lockShared(port);
  ULONG count = port->openCount;
  unlockShared(port);
  return count;
}

bool openHeld() {
  DeviceState* service = device(true);
  lockShared(service);
  bool held = service->pendingOpen != nullptr;
  unlockShared(service);
  return held;
}

bool eventReferenced() { return device(true)->eventReferenced != FALSE; }

std::vector<ULONG> timeouts(bool service) {
  const SERIAL_TIMEOUTS& t = device(service)->timeouts;
  return {t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
          t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant};
}

std::string trace(bool service, ULONG position, ULONG length) {
  DeviceState* state = device(service);
  std::string out;
  for (ULONG i = 0; i < length; ++i) out.push_back((char)__atomic_load_n(&state->traceBlock[position + i], __ATOMIC_RELAXED));
  return out;
}

ULONG debugLength() {
  DeviceState* service = device(true);
  KIRQL old = KfAcquireSpinLock(service->debugLockInUse);
  ULONG length = service->debugLength;
  KfReleaseSpinLock(service->debugLockInUse, old);
  return length;
}

void setDebugLength(ULONG length) {
  DeviceState* service = device(true);
  KIRQL old = KfAcquireSpinLock(service->debugLockInUse);
  for (ULONG i = service->debugLength; i < length; ++i) service->debugText[i] = '.';
  service->debugLength = length;
  KfReleaseSpinLock(service->debugLockInUse, old);
}

void print(bool service, const char* text) { debugPrint(device(service), text); }

NTSTATUS initString(const char* text, std::string* result) {
  UNICODE_STRING s;
  NTSTATUS status = initCountedString(&s, wide(text).data(), PagedPool);
  *result = narrowOf(&s);
  bool terminated = s.Buffer == nullptr || s.Buffer[s.Length / sizeof(WCHAR)] == L'\0';
  freeCountedString(&s);
  return terminated ? status : STATUS_UNSUCCESSFUL;
}

NTSTATUS appendString(const char* first, const char* second, std::string* result, USHORT* maximumLength) {
  UNICODE_STRING s, tail;
  initCountedString(&s, wide(first).data(), PagedPool);
  std::vector<WCHAR> t = wide(second);
  RtlInitUnicodeString(&tail, t.data());
  NTSTATUS status = appendCountedString(&s, &tail, PagedPool);
  *result = narrowOf(&s);
  *maximumLength = s.MaximumLength;
  freeCountedString(&s);
  return status;
}

NTSTATUS concatStrings(const char* first, const char* second, bool firstIsTarget, std::string* result) {
  UNICODE_STRING a, b, target = {0, 0, nullptr};
  initCountedString(&a, wide(first).data(), PagedPool);
  initCountedString(&b, wide(second).data(), PagedPool);
  NTSTATUS status = concatCountedStrings(firstIsTarget ? &a : &target, &a, &b, PagedPool);
  *result = narrowOf(firstIsTarget ? &a : &target);
  freeCountedString(&a);
  freeCountedString(&b);
  freeCountedString(&target);
  return status;
}

LONG find(const char* text, const char* pattern, LONG start, bool fromEnd) {
  std::vector<WCHAR> t = wide(text), p = wide(pattern);
  UNICODE_STRING ts, ps;
  RtlInitUnicodeString(&ts, t.data());
  RtlInitUnicodeString(&ps, p.data());
  return findInCountedString(&ts, &ps, start, fromEnd);
}

NTSTATUS substring(const char* text, LONG first, LONG last, std::string* result) {
  std::vector<WCHAR> t = wide(text);
  UNICODE_STRING ts, out;
  RtlInitUnicodeString(&ts, t.data());
  NTSTATUS status = copySubstring(&ts, first, last, PagedPool, &out);
  *result = narrowOf(&out);
  freeCountedString(&out);
  return status;
}

}  // namespace engine
