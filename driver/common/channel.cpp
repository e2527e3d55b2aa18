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
  // The handle is the caller's, checked with the caller's rights, and only
  // an event is taken: it is signalled later.
  PVOID event = nullptr;
  NTSTATUS status = ObReferenceObjectByHandle((HANDLE)(ULONG_PTR)value, SYNCHRONIZE, *ExEventObjectType,
                                              request->RequestorMode, &event, nullptr);
  if (!NT_SUCCESS(status)) return status;
  lockShared(service);
  PKEVENT previous = service->eventReferenced ? service->openEvent : nullptr;
  service->openEvent = static_cast<PKEVENT>(event);
  service->eventReferenced = TRUE;
  service->serviceFile = IoGetCurrentIrpStackLocation(request)->FileObject;
  unlockShared(service);
  if (previous != nullptr) ObDereferenceObject(previous);
  return STATUS_SUCCESS;
}

// Takes the held first open out of its slot and claims it; none when no
// open is held, or when the one held is being cancelled (its cancel routine
// takes it out and counts it down).
PIRP takePendingOpen(DeviceState* service) {
  lockShared(service);
  PIRP held = service->pendingOpen;
  if (held != nullptr && claimRequest(held)) {
    service->pendingOpen = nullptr;
  } else {
    held = nullptr;
  }
  unlockShared(service);
  return held;
}

// The held open fails. Its handle is no longer counted before the open
// returns: an application that tries again at once must find the port
// closed and be held in its turn, not let through with no tunnel.
void failHeldOpen(DeviceState* service, PIRP held, NTSTATUS status) {
  DeviceState* port = service->partner;
  lockShared(port);
  if (port->openCount > 0) --port->openCount;
  unlockShared(port);
  held->IoStatus.Status = status;
  held->IoStatus.Information = 0;
  IoCompleteRequest(held, IO_NO_INCREMENT);
}

}  // namespace

// The connection ends: the service's reads and writes fail from now on.
// When it ends with the application still holding the port (the station
// went away, or the service did), the application is told: what it has
// under way fails, and so does whatever it asks of the port until its last
// close, when the port is as at load again.
void endConnection(DeviceState* service) {
  DeviceState* port = service->partner;
  lockShared(service);
  bool lost = service->connected != FALSE;
  service->connected = FALSE;
  if (lost) port->connectionLost = TRUE;
  unlockShared(service);
  if (!lost) return;
  cancelQueued(&port->readQueue, nullptr);
  cancelQueued(&port->writeQueue, nullptr);
  if (flavour::servesSerialControl) endWaitRequest(port, nullptr, connectionLostStatus);
}

namespace {

NTSTATUS writeOpened(DeviceState* service, PIRP request, ULONG inputLength) {
  if (inputLength < 1) return STATUS_INVALID_PARAMETER;
  bool connected = static_cast<const UCHAR*>(request->AssociatedIrp.SystemBuffer)[0] != 0;
  PIRP held = takePendingOpen(service);
  // With no open held (the application gave up) there is no connection.
  if (held == nullptr) return STATUS_SUCCESS;
  if (connected) {
    lockShared(service);
    service->connected = TRUE;
    unlockShared(service);
    held->IoStatus.Status = STATUS_SUCCESS;
    held->IoStatus.Information = 0;
    IoCompleteRequest(held, IO_NO_INCREMENT);
  } else {
    failHeldOpen(service, held, flavour::refusedOpenStatus);
  }
  return STATUS_SUCCESS;
}

// An application that gives up its held open (CancelSynchronousIo, or its
// thread or process ending): the open fails and is not counted.
void NTAPI heldOpenCancel(PDEVICE_OBJECT device, PIRP request) {
  IoReleaseCancelSpinLock(request->CancelIrql);
  DeviceState* port = stateOf(device);
  lockShared(port);
  if (port->partner->pendingOpen == request) {
    port->partner->pendingOpen = nullptr;
    if (port->openCount > 0) --port->openCount;
  }
  unlockShared(port);
  completeRequest(request, STATUS_CANCELLED, 0);
}

// Under the shared device lock, at a first open: what the last application
// was shown and changed is not the next one's. The events recorded for it,
// the errors and the modem lines as it left them go; the settings it made
// (speed, line, characters, handshake, time-outs, event mask) stay, as a
// port keeps them.
void forgetLastApplication(DeviceState* port) {
  port->events = 0;
  port->reportedEvents = 0;
  port->errorWord = 0;
  port->modemStatus = modemStatusAtLoad;
}

ULONG servicePathCode(ULONG code) {
  switch (code) {
    case WriteClosed: return tracePathWriteClosed;
    case WriteHandle: return tracePathWriteHandle;
    case WriteOpened: return tracePathWriteOpened;
    case GetDebug: return tracePathGetDebug;
    case IOCTL_SERIAL_SET_TIMEOUTS: return tracePathGetDebug;
    default: return tracePathOther;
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
      endConnection(service);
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
      if (!flavour::servesSerialControl || inputLength < sizeof(SERIAL_TIMEOUTS)) {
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
  return completeFromDispatch(service, request, status, 0);
}

}  // namespace

NTSTATUS serviceDispatch(DeviceState* service, PIRP request) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
    case IRP_MJ_CLOSE:
      traceStep(service, tracePath, stack->MajorFunction == IRP_MJ_CREATE ? tracePathCreate : tracePathClose);
      return completeFromDispatch(service, request, STATUS_SUCCESS, 0);
    case IRP_MJ_WRITE:
      traceStep(service, tracePath, tracePathWrite);
      if (flavour::verboseDebugText) debugPrint(service, "IRP_MJ_WRITE");
      return startOrQueue(&service->writeQueue, request, writeCancel);
    case IRP_MJ_READ:
      traceStep(service, tracePath, tracePathRead);
      if (flavour::verboseDebugText) debugPrint(service, "IRP_MJ_READ");
      return startOrQueue(&service->readQueue, request, readCancel);
    case IRP_MJ_DEVICE_CONTROL:
      return serviceControl(service, request);
    default:
      traceStep(service, tracePath, tracePathOther);
      return completeFromDispatch(service, request, STATUS_INVALID_PARAMETER, 0);
  }
}

NTSTATUS openPort(DeviceState* port, PIRP request) {
  const flavour::OpenCount most = (flavour::OpenCount)~(flavour::OpenCount)0;
  lockShared(port);
  flavour::OpenCount before = port->openCount;
  if (before == most) {
    // No room to count another handle: refused, the count unchanged.
    unlockShared(port);
    return completeFromDispatch(port, request, STATUS_TOO_MANY_OPENED_FILES, 0);
  }
  port->openCount = before + 1;
  if (before == 0) forgetLastApplication(port);
  if (before != 0) {
    unlockShared(port);
    return completeFromDispatch(port, request, STATUS_SUCCESS, 0);
  }

  // The first open waits for the service's answer. It is marked pending and
  // given its cancel routine before the service can see it, so an early
  // answer cannot complete it first, and a caller that gives up can.
  DeviceState* service = port->partner;
  IoMarkIrpPending(request);
  if (!rearmCancel(request, heldOpenCancel)) {
    // Given up already: not counted, not held.
    --port->openCount;
    unlockShared(port);
    completeRequest(request, STATUS_CANCELLED, 0);
    return STATUS_PENDING;
  }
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
  // The application is gone, and with it the connection: the service's
  // waiting read fails, which tells the service to end its tunnel, and its
  // later reads and writes fail too.
  if (last) {
    port->partner->connected = FALSE;
    port->connectionLost = FALSE;
  }
  unlockShared(port);
  bool markedApart = last && flavour::tracesLastCloseApart;
  traceStep(port, tracePath, markedApart ? tracePathLastCloseMark + tracePathClose : tracePathClose);
  if (last) cancelQueued(&port->partner->readQueue, nullptr);
  return completeFromDispatch(port, request, STATUS_SUCCESS, 0);
}

// Cleanup of a handle on the service device. The service's own handle: the
// service is going away; an open it holds fails as if refused, and its
// connection is over, so that a service that starts again finds the port as
// at load. The LON build ends a held open at any service handle's cleanup.
void cleanupServiceHandle(DeviceState* service, PFILE_OBJECT file) {
  lockShared(service);
  bool theService = file != nullptr && file == service->serviceFile;
  if (theService) service->serviceFile = nullptr;
  unlockShared(service);
  if (theService) endConnection(service);
  if (!theService && !flavour::anyServiceCleanupEndsAHeldOpen) return;
  PIRP held = takePendingOpen(service);
  if (held != nullptr) failHeldOpen(service, held, flavour::refusedOpenStatus);
}
