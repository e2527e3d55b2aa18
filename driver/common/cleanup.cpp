// IRP_MJ_CLEANUP: the closing handle's requests end with it.
#include "framework.h"

void endHeldOpen(DeviceState* service);

namespace {

// The handle's waiting wait-on-mask request (serial build).
void endWaitRequest(DeviceState* state, PFILE_OBJECT file) {
  PIRP ended = nullptr;
  lockShared(state);
  KIRQL cancelIrql;
  IoAcquireCancelSpinLock(&cancelIrql);
  PIRP waiting = state->waitRequest;
  if (waiting != nullptr && IoGetCurrentIrpStackLocation(waiting)->FileObject == file) {
    state->waitRequest = nullptr;
    // A cancel routine already under way completes the request itself.
    if (IoSetCancelRoutine(waiting, nullptr) != nullptr) ended = waiting;
  }
  IoReleaseCancelSpinLock(cancelIrql);
  unlockShared(state);
  if (ended != nullptr) {
    ended->IoStatus.Information = 0;
    ended->IoStatus.Status = STATUS_CANCELLED;
    IoCompleteRequest(ended, IO_NO_INCREMENT);
  }
}

// LON build: the timers were disarmed for the closing handle's requests; a
// read of another handle that is current and waiting keeps its time-out, a
// full one from now.
void rearmCurrentRead(DeviceState* state) {
  lockShared(state);
  const SERIAL_TIMEOUTS& t = state->timeouts;
  if (state->readQueue.current != nullptr && state->readBuffer != nullptr &&
      (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0)) {
    armTimer(&state->readTotalTimer, state->readTotalMs);
  }
  unlockShared(state);
}

}  // namespace

NTSTATUS NTAPI cleanupRequest(PDEVICE_OBJECT device, PIRP request) {
  DeviceState* state = stateOf(device);
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(request)->FileObject;
  cancelQueued(&state->writeQueue, file);
  cancelQueued(&state->readQueue, file);
  disarmTimer(&state->writeTotalTimer);
  disarmTimer(&state->readTotalTimer);
  if (flavour::lon) rearmCurrentRead(state);
  if (!flavour::lon) endWaitRequest(state, file);
  if (flavour::lon && state->isServiceDevice) endHeldOpen(state);
  if (state->isServiceDevice) endPendingDebug(state);
  return completeRequest(request, STATUS_SUCCESS, 0);
}
