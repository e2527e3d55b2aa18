// A driver that takes the service device's name before the framework loads.
#include "ntkernel.h"

namespace {
PDEVICE_OBJECT squatter = nullptr;
void NTAPI unloadSquatter(PDRIVER_OBJECT) { IoDeleteDevice(squatter); }
}  // namespace

NTSTATUS NTAPI squatterEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->DriverUnload = unloadSquatter;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, FRAMEWORK_LON ? L"\\Device\\BROX0" : L"\\Device\\DORMEST0");
  return IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &squatter);
}
