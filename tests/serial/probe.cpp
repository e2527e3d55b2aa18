#include "probe.h"

#include "framework.h"
#include "model/kmodel.h"

namespace {

PDRIVER_OBJECT driverObject = nullptr;

NTSTATUS NTAPI entry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
  driverObject = driver;
  return DriverEntry(driver, path);
}

DeviceState* device(bool service) {
  for (PDEVICE_OBJECT d = driverObject->DeviceObject; d != nullptr; d = d->NextDevice) {
    if ((bool)stateOf(d)->isServiceDevice == service) return stateOf(d);
  }
  return nullptr;
}

}  // namespace

namespace serialprobe {

NTSTATUS load() { return kmodel::loadDriver("dormest", entry); }

Timers timers(bool service) {
  DeviceState* state = device(service);
  lockShared(state);
  Timers t = {state->readTotalMs, state->intervalTickMs, state->readTotalTimer.armed != 0,
              state->intervalTimer.armed != 0};
  unlockShared(state);
  return t;
}

}  // namespace serialprobe
