// The two time-out DPCs. Each acts only on an expiry of its timer's current
// arming and on a current request it can claim.
#include "lon.h"

void NTAPI writeTotalTimeoutDpc(PKDPC, PVOID context, PVOID, PVOID) {
  DeviceState* state = static_cast<DeviceState*>(context);
  traceStamp(state, traceWriteTimeout);
  traceStep(state, traceWriteTimeout + 4, 1);
  lockSharedAtDpc(state);
  PIRP current = state->writeQueue.current;
  if (!timerDue(&state->writeTotalTimer) || !claimRequest(current)) {
    traceStep(state, traceWriteTimeout + 4, 2);
    unlockSharedAtDpc(state);
    return;
  }
  traceStep(state, traceWriteTimeout + 4, 3);
  current->IoStatus.Information = state->writeDone;
  forgetWriteCursor(state);
  unlockSharedAtDpc(state);
  completeAndStartNext(&state->writeQueue, current, STATUS_TIMEOUT, 2);
}

void NTAPI readTotalTimeoutDpc(PKDPC, PVOID context, PVOID, PVOID) {
  DeviceState* state = static_cast<DeviceState*>(context);
  traceStamp(state, traceReadTimeout);
  traceStep(state, traceReadTimeout + 4, 1);
  lockSharedAtDpc(state);
  PIRP current = state->readQueue.current;
  if (!timerDue(&state->readTotalTimer) || !claimRequest(current)) {
    traceStep(state, traceReadTimeout + 4, 2);
    unlockSharedAtDpc(state);
    return;
  }
  traceStep(state, traceReadTimeout + 4, 3);
  forgetReadCursor(state);
  current->IoStatus.Information = state->readDone;
  unlockSharedAtDpc(state);
  // An application's read that times out fails; the service's succeeds
  // with what it got.
  completeAndStartNext(&state->readQueue, current, state->isServiceDevice ? STATUS_TIMEOUT : STATUS_UNSUCCESSFUL, 2);
}
