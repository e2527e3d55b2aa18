// The interval time-out DPC; the total time-outs are common/timeouts.cpp's.
// It acts only on an expiry of its timer's current arming and on a current
// request it can claim.
#include "serial.h"

namespace {

bool intervalElapsed(DeviceState* state) {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  // In 64 bits: a long interval does not wrap round to a short one.
  return now.QuadPart - (LONGLONG)state->timeouts.ReadIntervalTimeout * 10000 >= state->lastArrival.QuadPart;
}

}  // namespace

void NTAPI readIntervalTimeoutDpc(PKDPC, PVOID context, PVOID, PVOID) {
  DeviceState* state = static_cast<DeviceState*>(context);
  lockSharedAtDpc(state);
  PIRP current = state->readQueue.current;
  if (!timerDue(&state->intervalTimer) || !claimRequest(current)) {
    unlockSharedAtDpc(state);
    return;
  }
  if (state->readDone > state->doneAtLastTick) {
    state->doneAtLastTick = state->readDone;
    state->newBytesSinceTick = TRUE;
  } else {
    state->newBytesSinceTick = FALSE;
  }
  if (!state->newBytesSinceTick && state->readDone > 0 && intervalElapsed(state)) {
    forgetReadCursor(state);
    current->IoStatus.Information = state->readDone;
    unlockSharedAtDpc(state);
    completeAndStartNext(&state->readQueue, current, STATUS_TIMEOUT, 2);
    return;
  }
  armTimer(&state->intervalTimer, state->intervalTickMs);
  bool waiting = rearmCancel(current, readCancel);
  unlockSharedAtDpc(state);
  if (!waiting) cancelNow(state, current, readCancel);
}
