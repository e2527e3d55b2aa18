// IRP_MJ_CLEANUP: the closing handle's requests end with it.
#include "framework.h"

void cleanupServiceHandle(DeviceState* service, PFILE_OBJECT file);

namespace {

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

// Serial build: the total time-outs of the closing handle's requests end
// with them; a current read or write of another handle keeps its timer.
void disarmTimersOf(DeviceState* state, PFILE_OBJECT file) {
  lockShared(state);
  PIRP write = state->writeQueue.current;
  if (write == nullptr || IoGetCurrentIrpStackLocation(write)->FileObject == file) disarmTimer(&state->writeTotalTimer);
  PIRP read = state->readQueue.current;
  if (read == nullptr || IoGetCurrentIrpStackLocation(read)->FileObject == file) disarmTimer(&state->readTotalTimer);
  unlockShared(state);
}

}  // namespace

void endWaitRequest(DeviceState* state, PFILE_OBJECT file, NTSTATUS status) {
  PIRP ended = nullptr;
  lockShared(state);
  KIRQL cancelIrql;
  IoAcquireCancelSpinLock(&cancelIrql);
  PIRP waiting = state->waitRequest;
  if (waiting != nullptr && (file == nullptr || IoGetCurrentIrpStackLocation(waiting)->FileObject == file)) {
    state->waitRequest = nullptr;
    // A cancel routine already under way completes the request itself.
    if (IoSetCancelRoutine(waiting, nullptr) != nullptr) ended = waiting;
  }
  IoReleaseCancelSpinLock(cancelIrql);
  unlockShared(state);
  if (ended != nullptr) {
    ended->IoStatus.Information = 0;
    ended->IoStatus.Status = status;
    IoCompleteRequest(ended, IO_NO_INCREMENT);
  }
}

NTSTATUS NTAPI cleanupRequest(PDEVICE_OBJECT device, PIRP request) {
  DeviceState* state = stateOf(device);
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(request)->FileObject;
  cancelQueued(&state->writeQueue, file);
  cancelQueued(&state->readQueue, file);
  if (flavour::servesSerialControl) {
    disarmTimersOf(state, file);
    endWaitRequest(state, file, STATUS_CANCELLED);
  } else {
    disarmTimer(&state->writeTotalTimer);
    disarmTimer(&state->readTotalTimer);
    rearmCurrentRead(state);
  }
  if (state->isServiceDevice) cleanupServiceHandle(state, file);
  if (state->isServiceDevice) endPendingDebug(state);
  return completeRequest(request, STATUS_SUCCESS, 0);
}
