// The control channel between the driver and its tunnel service: the
// service device's requests, and the open handshake of the port device.
#include "framework.h"

namespace {

// The service hands over the event to signal when an application opens the
// port; a later WriteHandle replaces it and the old reference is released.
NTSTATUS writeHandle(DeviceState* service, PIRP request, ULONG inputLength) {
  if (inputLength < 4) return STATUS_INVALID_PARAMETER;
  ULONG value;
  RtlCopyMemory(&value, request->AssociatedIrp.SystemBuffer, sizeof value);
  PVOID event = nullptr;
  NTSTATUS status = ObReferenceObjectByHandle((HANDLE)(ULONG_PTR)value, SYNCHRONIZE, nullptr, KernelMode, &event,
                                              nullptr);
  if (!NT_SUCCESS(status)) return status;
  // Only an event may be signalled later: any other object is refused. (The
  // type is checked here rather than by the reference, which some systems
  // do not survive for a handle of another process.)
  UCHAR type = static_cast<PKEVENT>(event)->Header.Type;
  if (type != NotificationEvent && type != SynchronizationEvent) {
    ObDereferenceObject(event);
    return STATUS_OBJECT_TYPE_MISMATCH;
  }
  lockShared(service);
  PKEVENT previous = service->eventReferenced ? service->openEvent : nullptr;
  service->openEvent = static_cast<PKEVENT>(event);
  service->eventReferenced = TRUE;
  unlockShared(service);
  if (previous != nullptr) ObDereferenceObject(previous);
  return STATUS_SUCCESS;
}

// Takes the held first open out of its slot, if one is held.
PIRP takePendingOpen(DeviceState* service) {
  lockShared(service);
  PIRP held = service->pendingOpen;
  service->pendingOpen = nullptr;
  unlockShared(service);
  return held;
}

// The held open fails, and its handle is no longer counted.
void failHeldOpen(DeviceState* service, PIRP held, NTSTATUS status) {
  held->IoStatus.Status = status;
  held->IoStatus.Information = 0;
  IoCompleteRequest(held, IO_NO_INCREMENT);
  DeviceState* port = service->partner;
  lockShared(port);
  if (port->openCount > 0) --port->openCount;
  unlockShared(port);
}

NTSTATUS writeOpened(DeviceState* service, PIRP request, ULONG inputLength) {
  if (inputLength < 1) return STATUS_INVALID_PARAMETER;
  bool connected = static_cast<const UCHAR*>(request->AssociatedIrp.SystemBuffer)[0] != 0;
  PIRP held = takePendingOpen(service);
  if (held == nullptr) return STATUS_SUCCESS;
  if (connected) {
    held->IoStatus.Status = STATUS_SUCCESS;
    held->IoStatus.Information = 0;
    IoCompleteRequest(held, IO_NO_INCREMENT);
  } else {
    failHeldOpen(service, held, flavour::refusedOpenStatus);
  }
  return STATUS_SUCCESS;
}

ULONG servicePathCode(ULONG code) {
  switch (code) {
    case WriteClosed: return 5;
    case WriteHandle: return 6;
    case WriteOpened: return 7;
    case GetDebug: return 8;
    case IOCTL_SERIAL_SET_TIMEOUTS: return 8;
    default: return 9;
  }
}

NTSTATUS serviceControl(DeviceState* service, PIRP request) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
  ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  traceStep(service, tracePath, servicePathCode(code));
  NTSTATUS status;
  switch (code) {
    case WriteClosed:
      cancelQueued(&service->readQueue, nullptr);
      cancelQueued(&service->writeQueue, nullptr);
      status = STATUS_SUCCESS;
      break;
    case WriteHandle:
      status = writeHandle(service, request, inputLength);
      break;
    case WriteOpened:
      status = writeOpened(service, request, inputLength);
      break;
    case GetDebug:
      return getDebug(service, request);
    case IOCTL_SERIAL_SET_TIMEOUTS:
      if (flavour::lon || inputLength < sizeof(SERIAL_TIMEOUTS)) {
        status = STATUS_INVALID_PARAMETER;
      } else {
        RtlCopyMemory(&service->timeouts, request->AssociatedIrp.SystemBuffer, sizeof(SERIAL_TIMEOUTS));
        status = STATUS_SUCCESS;
      }
      break;
    default:
      status = STATUS_INVALID_PARAMETER;
      break;
  }
  traceStep(service, traceCompletion, 1);
  return completeRequest(request, status, 0);
}

}  // namespace

NTSTATUS serviceDispatch(DeviceState* service, PIRP request) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
    case IRP_MJ_CLOSE:
      traceStep(service, tracePath, stack->MajorFunction == IRP_MJ_CREATE ? 1 : 2);
      traceStep(service, traceCompletion, 1);
      return completeRequest(request, STATUS_SUCCESS, 0);
    case IRP_MJ_WRITE:
      traceStep(service, tracePath, 3);
      if (!flavour::lon) debugPrint(service, "IRP_MJ_WRITE");
      return startOrQueue(&service->writeQueue, request, writeCancel);
    case IRP_MJ_READ:
      traceStep(service, tracePath, 4);
      if (!flavour::lon) debugPrint(service, "IRP_MJ_READ");
      return startOrQueue(&service->readQueue, request, readCancel);
    case IRP_MJ_DEVICE_CONTROL:
      return serviceControl(service, request);
    default:
      traceStep(service, tracePath, 9);
      traceStep(service, traceCompletion, 1);
      return completeRequest(request, STATUS_INVALID_PARAMETER, 0);
  }
}

NTSTATUS openPort(DeviceState* port, PIRP request) {
  const flavour::OpenCount most = (flavour::OpenCount)~(flavour::OpenCount)0;
  lockShared(port);
  flavour::OpenCount before = port->openCount;
  if (before == most) {
    // No room to count another handle: refused, the count unchanged.
    unlockShared(port);
    return completeRequest(request, STATUS_TOO_MANY_OPENED_FILES, 0);
  }
  port->openCount = before + 1;
  unlockShared(port);
  if (before != 0) return completeRequest(request, STATUS_SUCCESS, 0);

  // The first open waits for the service's answer. It is marked pending
  // before the service can see it, so an early answer cannot complete it
  // first.
  DeviceState* service = port->partner;
  IoMarkIrpPending(request);
  lockShared(port);
  service->pendingOpen = request;
  if (service->eventReferenced) KeSetEvent(service->openEvent, 2, FALSE);
  unlockShared(port);
  return STATUS_PENDING;
}

NTSTATUS closePort(DeviceState* port, PIRP request) {
  bool last = false;
  lockShared(port);
  if (port->openCount > 0) {
    --port->openCount;
    last = port->openCount == 0;
  }
  unlockShared(port);
  traceStep(port, tracePath, last && !flavour::lon ? 258 : 2);
  // The application is gone: the service's waiting read fails, which tells
  // the service to end its tunnel.
  if (last) cancelQueued(&port->partner->readQueue, nullptr);
  return completeRequest(request, STATUS_SUCCESS, 0);
}

// Cleanup of a service handle while an open is held (LON build): the open
// fails as if refused.
void endHeldOpen(DeviceState* service) {
  PIRP held = takePendingOpen(service);
  if (held != nullptr) failHeldOpen(service, held, STATUS_CANCELLED);
}
