// The debug text: tagged, time-stamped lines in the service device's state,
// drained by the tunnel service with GetDebug.
#include "framework.h"

namespace {

DeviceState* textKeeper(DeviceState* state) { return state->isServiceDevice ? state : state->partner; }

ULONG textLength(const char* text) {
  ULONG n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// Under the debug lock: moves the text into an output of `size` bytes.
// Answers the bytes delivered (a NUL follows them), 0 when nothing was.
ULONG drain(DeviceState* service, char* out, ULONG size) {
  ULONG n = service->debugLength < size - 1 ? service->debugLength : size - 1;
  if (n == 0) return 0;
  RtlCopyMemory(out, service->debugText, n);
  out[n] = '\0';
  service->debugLength = 0;  // anything beyond n is discarded
  return n;
}

void NTAPI getDebugCancel(PDEVICE_OBJECT device, PIRP request) {
  IoReleaseCancelSpinLock(request->CancelIrql);
  DeviceState* service = stateOf(device);
  KIRQL old = KfAcquireSpinLock(service->debugLockInUse);
  if (service->pendingDebug == request) service->pendingDebug = nullptr;
  KfReleaseSpinLock(service->debugLockInUse, old);
  request->IoStatus.Status = STATUS_CANCELLED;
  request->IoStatus.Information = 0;
  IoCompleteRequest(request, IO_NO_INCREMENT);
}

}  // namespace

void debugPrint(DeviceState* printer, const char* text) {
  DeviceState* service = textKeeper(printer);
  if (service == nullptr || service->debugLockInUse == nullptr) return;
  ULONG length = textLength(text);
  PIRP delivered = nullptr;
  NTSTATUS deliveredStatus = STATUS_SUCCESS;

  KIRQL old = KfAcquireSpinLock(service->debugLockInUse);
  char* buffer = service->debugText;
  if (service->debugLength < debugTextSize - 1) buffer[service->debugLength++] = printer->isServiceDevice ? 'D' : 'S';
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  char time[16];
  ULONG timeLength = formatText(time, sizeof time, "%u|", now.LowPart);
  if (service->debugLength + timeLength + 1 <= debugTextSize) {
    RtlCopyMemory(buffer + service->debugLength, time, timeLength);
    service->debugLength += timeLength;
  }
  if (length < debugTextSize && service->debugLength < debugTextSize - length) {
    RtlCopyMemory(buffer + service->debugLength, text, length);
    service->debugLength += length;
    buffer[service->debugLength] = '\0';
  }
  if (service->debugLength < debugTextSize - 1) buffer[service->debugLength++] = '\n';

  // The waiting request is claimed while it is still parked under the lock:
  // one being cancelled stays for its cancel routine, which needs this lock
  // to take it out, so that it is never completed under our feet.
  PIRP waiting = service->pendingDebug;
  if (waiting != nullptr && claimRequest(waiting)) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(waiting);
    ULONG n = drain(service, static_cast<char*>(waiting->AssociatedIrp.SystemBuffer),
                    stack->Parameters.DeviceIoControl.OutputBufferLength);
    if (n > 0) {
      service->pendingDebug = nullptr;
      waiting->IoStatus.Information = n + 1;
      delivered = waiting;
    } else if (!rearmCancel(waiting, getDebugCancel)) {
      service->pendingDebug = nullptr;  // cancelled meanwhile: end it below
      waiting->IoStatus.Information = 0;
      delivered = waiting;
      deliveredStatus = STATUS_CANCELLED;
    }
  }
  KfReleaseSpinLock(service->debugLockInUse, old);

  if (delivered != nullptr) {
    delivered->IoStatus.Status = deliveredStatus;
    IoCompleteRequest(delivered, IO_NO_INCREMENT);
  }
}

void debugPrintf(DeviceState* printer, const char* format, ...) {
  char text[256];
  __builtin_va_list arguments;
  __builtin_va_start(arguments, format);
  formatTextList(text, sizeof text, format, arguments);
  __builtin_va_end(arguments);
  debugPrint(printer, text);
}

NTSTATUS getDebug(DeviceState* service, PIRP request) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
  ULONG size = stack->Parameters.DeviceIoControl.OutputBufferLength;
  if (size == 0) return completeFromDispatch(service, request, STATUS_INVALID_PARAMETER, 0);

  KIRQL old = KfAcquireSpinLock(service->debugLockInUse);
  if (service->pendingDebug != nullptr) {
    // One waits already; the service never sends a second.
    KfReleaseSpinLock(service->debugLockInUse, old);
    return completeFromDispatch(service, request, STATUS_INVALID_PARAMETER, 0);
  }
  ULONG n = drain(service, static_cast<char*>(request->AssociatedIrp.SystemBuffer), size);
  if (n > 0) {
    KfReleaseSpinLock(service->debugLockInUse, old);
    return completeFromDispatch(service, request, STATUS_SUCCESS, n + 1);
  }
  // No text: wait for the next line. The cancel routine is given while the
  // request is still parked under the lock, so that no delivery can
  // complete it in between.
  IoMarkIrpPending(request);
  bool cancelled = !rearmCancel(request, getDebugCancel);
  if (!cancelled) service->pendingDebug = request;
  KfReleaseSpinLock(service->debugLockInUse, old);
  if (cancelled) {
    request->IoStatus.Status = STATUS_CANCELLED;
    request->IoStatus.Information = 0;
    IoCompleteRequest(request, IO_NO_INCREMENT);
  }
  return STATUS_PENDING;
}

void endPendingDebug(DeviceState* service) {
  KIRQL old = KfAcquireSpinLock(service->debugLockInUse);
  PIRP waiting = service->pendingDebug;
  // Claimed under the lock, as in debugPrint; one being cancelled is left
  // to its cancel routine.
  bool ours = waiting != nullptr && claimRequest(waiting);
  if (ours) service->pendingDebug = nullptr;
  KfReleaseSpinLock(service->debugLockInUse, old);
  if (ours) {
    waiting->IoStatus.Status = STATUS_CANCELLED;
    waiting->IoStatus.Information = 0;
    IoCompleteRequest(waiting, IO_NO_INCREMENT);
  }
}
