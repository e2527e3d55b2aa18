// The shared device lock: the port device's deviceLock, taken for both
// devices through their lockOwner.
#include "framework.h"

void lockShared(DeviceState* state) {
  DeviceState* owner = state->lockOwner;
  KIRQL old = KfAcquireSpinLock(&owner->deviceLock);
  owner->savedIrql = old;
}

void unlockShared(DeviceState* state) {
  DeviceState* owner = state->lockOwner;
  KfReleaseSpinLock(&owner->deviceLock, owner->savedIrql);
}

void lockSharedAtDpc(DeviceState* state) { KeAcquireSpinLockAtDpcLevel(&state->lockOwner->deviceLock); }

void unlockSharedAtDpc(DeviceState* state) { KeReleaseSpinLockFromDpcLevel(&state->lockOwner->deviceLock); }
