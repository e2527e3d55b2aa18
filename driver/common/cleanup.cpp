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

}  // namespace

NTSTATUS NTAPI cleanupRequest(PDEVICE_OBJECT device, PIRP request) {
  DeviceState* state = stateOf(device);
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(request)->FileObject;
  cancelQueued(&state->writeQueue, file);
  cancelQueued(&state->readQueue, file);
  disarmTimer(&state->writeTotalTimer);
  disarmTimer(&state->readTotalTimer);
  if (!flavour::lon) endWaitRequest(state, file);
  if (flavour::lon && state->isServiceDevice) endHeldOpen(state);
  if (state->isServiceDevice) endPendingDebug(state);
  return completeRequest(request, STATUS_SUCCESS, 0);
}
