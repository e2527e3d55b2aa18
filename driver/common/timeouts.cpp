// The total time-out DPCs of both transfer engines. Each acts only on an
// expiry of its timer's current arming and on a current request it can claim.
// Part of each engine rather than of the framework objects: the framework's
// tests drive it with DPCs of their own.
#include "framework.h"

namespace {

// The time-out DPCs are traced where the flavour traces its port completions.
void traceTimeout(DeviceState* state, ULONG position, ULONG step) {
  if constexpr (flavour::tracesPortCompletions) {
    if (step == 1) traceStamp(state, position);
    traceStep(state, position + 4, step);
  }
}

}  // namespace

void NTAPI writeTotalTimeoutDpc(PKDPC, PVOID context, PVOID, PVOID) {
  DeviceState* state = static_cast<DeviceState*>(context);
  traceTimeout(state, traceWriteTimeout, 1);
  lockSharedAtDpc(state);
  PIRP current = state->writeQueue.current;
  if (!timerDue(&state->writeTotalTimer) || !claimRequest(current)) {
    traceTimeout(state, traceWriteTimeout, 2);
    unlockSharedAtDpc(state);
    return;
  }
  traceTimeout(state, traceWriteTimeout, 3);
  setWrittenCount(current, state->writeDone);
  forgetWriteCursor(state);
  unlockSharedAtDpc(state);
  completeAndStartNext(&state->writeQueue, current, STATUS_TIMEOUT, 2);
}

void NTAPI readTotalTimeoutDpc(PKDPC, PVOID context, PVOID, PVOID) {
  DeviceState* state = static_cast<DeviceState*>(context);
  traceTimeout(state, traceReadTimeout, 1);
  lockSharedAtDpc(state);
  PIRP current = state->readQueue.current;
  if (!timerDue(&state->readTotalTimer) || !claimRequest(current)) {
    traceTimeout(state, traceReadTimeout, 2);
    unlockSharedAtDpc(state);
    return;
  }
  traceTimeout(state, traceReadTimeout, 3);
  forgetReadCursor(state);
  current->IoStatus.Information = state->readDone;
  unlockSharedAtDpc(state);
  NTSTATUS status = state->isServiceDevice ? STATUS_TIMEOUT : flavour::portReadTimeoutStatus;
  completeAndStartNext(&state->readQueue, current, status, 2);
}
