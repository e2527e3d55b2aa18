#include "probe.h"

#include "framework.h"
#include "model/kmodel.h"

namespace {

PDRIVER_OBJECT driverObject = nullptr;

NTSTATUS NTAPI entry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
  driverObject = driver;
  return DriverEntry(driver, path);
}

DeviceState* stateOfDevice(bool service) {
  for (PDEVICE_OBJECT d = driverObject->DeviceObject; d != nullptr; d = d->NextDevice) {
    if ((bool)stateOf(d)->isServiceDevice == service) return stateOf(d);
  }
  return nullptr;
}

}  // namespace

namespace lonprobe {

NTSTATUS load() { return kmodel::loadDriver("brox", entry); }

Device device(bool service) {
  DeviceState* state = stateOfDevice(service);
  lockShared(state);
  Device d = {state->timeouts.ReadIntervalTimeout, state->timeouts.ReadTotalTimeoutMultiplier,
              state->timeouts.ReadTotalTimeoutConstant, state->readTotalMs, state->readTotalTimer.armed != 0,
              (unsigned)state->lockOwner->openCount};
  unlockShared(state);
  return d;
}

ULONG traceWord(bool service, ULONG position) {
  ULONG value;
  RtlCopyMemory(&value, stateOfDevice(service)->traceBlock + position, sizeof value);
  return value;
}

std::string traceText(bool service, ULONG position, ULONG length) {
  return std::string((const char*)stateOfDevice(service)->traceBlock + position, length);
}

}  // namespace lonprobe
