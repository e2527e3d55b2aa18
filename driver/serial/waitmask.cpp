// The event mask and the one wait-on-mask request of the port.
#include "serial.h"

namespace {

void NTAPI waitCancel(PDEVICE_OBJECT device, PIRP request) {
  IoReleaseCancelSpinLock(request->CancelIrql);
  DeviceState* state = stateOf(device);
  lockShared(state);
  if (state->waitRequest == request) state->waitRequest = nullptr;
  unlockShared(state);
  completeRequest(request, STATUS_CANCELLED, 0);
}

void writeEventWord(PIRP request, ULONG events) {
  RtlCopyMemory(request->AssociatedIrp.SystemBuffer, &events, sizeof events);
  request->IoStatus.Information = sizeof events;
}

}  // namespace

void getEvents(DeviceState* state) {
  debugPrintf(state, "GetEvents current=%x events=%x\n", state->reportedEvents, state->events);
  state->reportedEvents = state->events;
  state->events = 0;
  debugPrintf(state, "after reset current=%x events=%x\n", state->reportedEvents, state->events);
}

NTSTATUS setWaitMask(DeviceState* port, PIRP request) {
  ULONG mask;
  RtlCopyMemory(&mask, request->AssociatedIrp.SystemBuffer, sizeof mask);
  lockShared(port);
  port->requestedMask = mask;
  debugPrintf(port, "Call to SetWaitMask() mask = %X\n", port->requestedMask);
  // Any mask is kept; only EV_RXCHAR, EV_RXFLAG and EV_CTS are ever raised.
  port->waitMask = port->requestedMask;
  port->events &= port->waitMask;
  debugPrintf(port, "SetWaitMask WaitMask=%x Events=%x\n", port->waitMask, port->events);
  PIRP released = nullptr;
  if (port->waitRequest != nullptr && claimRequest(port->waitRequest)) {
    debugPrint(port, "Complete current wait irp");
    released = port->waitRequest;
    port->waitRequest = nullptr;
  }
  unlockShared(port);
  if (released != nullptr) {
    released->IoStatus.Status = STATUS_SUCCESS;
    released->IoStatus.Information = 0;
    IoCompleteRequest(released, 2);
  }
  return completeRequest(request, STATUS_SUCCESS, 0);
}

NTSTATUS waitOnMask(DeviceState* port, PIRP request) {
  lockShared(port);
  if (port->connectionLost) {
    unlockShared(port);
    return completeRequest(request, connectionLostStatus, 0);
  }
  if (port->waitRequest != nullptr || port->waitMask == 0) {
    unlockShared(port);
    return completeRequest(request, STATUS_INVALID_PARAMETER, 0);
  }
  getEvents(port);
  DeviceState* service = port->partner;
  bool unsent = service->writeData != nullptr && service->writeDone < service->writeLength;
  if (port->reportedEvents != 0 || ((port->waitMask & eventRxChar) && unsent)) {
    // Bytes the service still holds for the port count as EV_RXCHAR.
    ULONG events = port->reportedEvents != 0 ? port->reportedEvents : eventRxChar;
    writeEventWord(request, events);
    unlockShared(port);
    debugPrint(port, "Complete WAIT_ON_MASK");
    return completeRequest(request, STATUS_SUCCESS, sizeof events);
  }
  // Marked pending before it becomes visible, so that whoever completes it
  // next finds it ready.
  IoMarkIrpPending(request);
  if (!rearmCancel(request, waitCancel)) {
    unlockShared(port);
    completeRequest(request, STATUS_CANCELLED, 0);
    return STATUS_PENDING;
  }
  port->waitRequest = request;
  unlockShared(port);
  return STATUS_PENDING;
}

void completeWaitForEvents(DeviceState* state, bool fromTransfer) {
  lockShared(state);
  PIRP waiting = state->waitRequest;
  if (waiting == nullptr || state->events == 0 || !claimRequest(waiting)) {
    unlockShared(state);
    return;
  }
  if (fromTransfer) debugPrint(state, "CompleteWaitIrpDpc");
  state->waitRequest = nullptr;
  getEvents(state);
  writeEventWord(waiting, state->reportedEvents);
  unlockShared(state);
  waiting->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(waiting, IO_NO_INCREMENT);
}

void CompleteWaitIrpDpc(DeviceState* state) { completeWaitForEvents(state, true); }
