// Driver load and unload, the device pair, and the registry parameters.
#include "framework.h"

namespace {

const WCHAR serialMapKey[] = L"SERIALCOMM";

PCWSTR devicePrefix = L"\\Device\\";
PCWSTR linkPrefix = L"\\DosDevices\\";

// prefix + name in a new counted string.
NTSTATUS prefixed(PCWSTR prefix, PCUNICODE_STRING name, PUNICODE_STRING result) {
  NTSTATUS status = initCountedString(result, prefix, PagedPool);
  if (NT_SUCCESS(status)) status = appendCountedString(result, name, PagedPool);
  return status;
}

void setSerialDefaults(DeviceState* state) {
  state->baudRate = 19200;
  RtlZeroMemory(&state->timeouts, sizeof state->timeouts);
  RtlZeroMemory(&state->handflow, sizeof state->handflow);
  RtlZeroMemory(&state->specialChars, sizeof state->specialChars);
  state->modemStatus = modemStatusAtLoad;
  state->waitMask = state->requestedMask = state->events = state->reportedEvents = 0;
  RtlZeroMemory(&state->perfStats, sizeof state->perfStats);
}

// The serial-port map entry: value and data are the port's name.
NTSTATUS addToSerialMap(DeviceState* state) {
  NTSTATUS status = RtlCreateRegistryKey(RTL_REGISTRY_DEVICEMAP, const_cast<PWSTR>(serialMapKey));
  if (!NT_SUCCESS(status)) return status;
  return RtlWriteRegistryValue(RTL_REGISTRY_DEVICEMAP, serialMapKey, state->deviceName.Buffer, REG_SZ,
                               state->deviceName.Buffer, state->deviceName.Length + sizeof(WCHAR));
}

NTSTATUS readPortTimeout(PCUNICODE_STRING keyPath, ULONG* timeout) {
  ULONG fallback = flavour::defaultTimeout;
  RTL_QUERY_REGISTRY_TABLE table[2];
  RtlZeroMemory(table, sizeof table);
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
  table[0].Name = const_cast<PWSTR>(flavour::timeoutValueName);
  table[0].EntryContext = timeout;
  table[0].DefaultType = REG_DWORD;
  table[0].DefaultData = &fallback;
  table[0].DefaultLength = sizeof fallback;
  NTSTATUS status = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, keyPath->Buffer, table, nullptr, nullptr);
  if (!NT_SUCCESS(status)) *timeout = fallback;
  return STATUS_SUCCESS;
}

// The port name must name something: a missing or empty value fails the load.
NTSTATUS readPortName(PCUNICODE_STRING keyPath, PUNICODE_STRING portName) {
  NTSTATUS status = queryStringValue(keyPath, flavour::portValueName, nullptr, portName);
  if (NT_SUCCESS(status) && portName->Length == 0) {
    freeCountedString(portName);
    status = STATUS_OBJECT_NAME_INVALID;
  }
  return status;
}

}  // namespace

NTSTATUS queryStringValue(PCUNICODE_STRING keyPath, PCWSTR valueName, PCWSTR defaultText, PUNICODE_STRING result) {
  UNICODE_STRING value = {0, 0, nullptr};
  RTL_QUERY_REGISTRY_TABLE table[2];
  RtlZeroMemory(table, sizeof table);
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED | RTL_QUERY_REGISTRY_TYPECHECK;
  table[0].Name = const_cast<PWSTR>(valueName);
  table[0].EntryContext = &value;
  table[0].DefaultType = (REG_SZ << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) | REG_NONE;
  NTSTATUS status = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, keyPath->Buffer, table, nullptr, nullptr);
  if (NT_SUCCESS(status)) {
    UNICODE_STRING empty = {0, 0, nullptr};
    status = concatCountedStrings(result, &value, &empty, PagedPool);
  } else if (defaultText != nullptr) {
    status = initCountedString(result, defaultText, PagedPool);
  } else {
    result->Buffer = nullptr;
    result->Length = result->MaximumLength = 0;
  }
  if (value.Buffer != nullptr) RtlFreeUnicodeString(&value);
  return status;
}

NTSTATUS createDevice(PDRIVER_OBJECT driver, PCUNICODE_STRING name, BOOLEAN isServiceDevice, DEVICE_TYPE type,
                      PDEVICE_OBJECT* device) {
  *device = nullptr;
  UNICODE_STRING objectName;
  NTSTATUS status = prefixed(devicePrefix, name, &objectName);
  if (!NT_SUCCESS(status)) return status;
  status = IoCreateDevice(driver, sizeof(DeviceState), &objectName, type, 0, FALSE, device);
  if (!NT_SUCCESS(status)) {
    *device = nullptr;
    freeCountedString(&objectName);
    return status;
  }

  PDEVICE_OBJECT d = *device;
  DeviceState* state = stateOf(d);
  RtlZeroMemory(state, sizeof(DeviceState));
  state->driverObject = driver;
  state->deviceObject = d;
  state->isServiceDevice = isServiceDevice;
  KeInitializeSpinLock(&state->deviceLock);
  state->lockOwner = state;
  // Queues and timers first, so that deleteDevice may stop them whatever
  // step below fails.
  initQueue(&state->writeQueue, FLAVOUR_START_WRITE, d);
  initQueue(&state->readQueue, FLAVOUR_START_READ, d);
  initTimer(&state->readTotalTimer, readTotalTimeoutDpc, state);
  initTimer(&state->writeTotalTimer, writeTotalTimeoutDpc, state);
  if constexpr (flavour::servesSerialControl) initTimer(&state->intervalTimer, readIntervalTimeoutDpc, state);

  // The object name's last component, searched backward from its
  // second-to-last character.
  UNICODE_STRING backslash;
  RtlInitUnicodeString(&backslash, L"\\");
  LONG last = findInCountedString(&objectName, &backslash, -2, FALSE);
  LONG end = objectName.Length / (LONG)sizeof(WCHAR) - 1;
  if (last >= 0 && last < end) {
    status = copySubstring(&objectName, last + 1, end, PagedPool, &state->deviceName);
  }
  freeCountedString(&objectName);
  if (!NT_SUCCESS(status)) return status;
  state->initialized = TRUE;

  if (!isServiceDevice) {
    KeInitializeSpinLock(&state->debugLock);
    if constexpr (flavour::servesSerialControl) {
      status = addToSerialMap(state);
      if (!NT_SUCCESS(status)) return status;
    }
  }

  if (state->deviceName.Length == 0) return STATUS_UNSUCCESSFUL;
  UNICODE_STRING link, target;
  status = prefixed(linkPrefix, name, &link);
  if (!NT_SUCCESS(status)) return status;
  status = prefixed(devicePrefix, &state->deviceName, &target);
  if (!NT_SUCCESS(status)) {
    freeCountedString(&link);
    return status;
  }
  status = IoCreateSymbolicLink(&link, &target);
  freeCountedString(&target);
  if (!NT_SUCCESS(status)) {
    freeCountedString(&link);
    return status;
  }
  state->linkName = link;

  if constexpr (flavour::servesSerialControl) setSerialDefaults(state);
  d->Flags |= DO_BUFFERED_IO;
  d->Flags &= ~(ULONG)DO_DIRECT_IO;
  state->pendingOpen = nullptr;
  state->openCount = 0;
  state->eventReferenced = FALSE;
  return STATUS_SUCCESS;
}

void deleteDevice(PDEVICE_OBJECT device) {
  if (device == nullptr) return;
  DeviceState* state = stateOf(device);
  // Nothing of the device may stay behind in the system: its timers (a DPC
  // already queued finds its timer disarmed and runs before the device goes),
  // and the reference on the open event.
  stopTimer(&state->readTotalTimer);
  stopTimer(&state->writeTotalTimer);
  if constexpr (flavour::servesSerialControl) stopTimer(&state->intervalTimer);
  KeFlushQueuedDpcs();
  if (state->eventReferenced && state->openEvent != nullptr) {
    ObDereferenceObject(state->openEvent);
    state->openEvent = nullptr;
    state->eventReferenced = FALSE;
  }
  if constexpr (flavour::servesSerialControl) {
    if (!state->isServiceDevice && state->deviceName.Buffer != nullptr) {
      RtlDeleteRegistryValue(RTL_REGISTRY_DEVICEMAP, serialMapKey, state->deviceName.Buffer);
    }
  }
  freeCountedString(&state->deviceName);
  if (state->linkName.Buffer != nullptr) {
    IoDeleteSymbolicLink(&state->linkName);
    freeCountedString(&state->linkName);
  }
  IoDeleteDevice(device);
}

void NTAPI DriverUnload(PDRIVER_OBJECT driver) {
  while (driver->DeviceObject != nullptr) deleteDevice(driver->DeviceObject);
}

DRIVER_EXPORT NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  driver->DriverUnload = DriverUnload;
  driver->MajorFunction[IRP_MJ_CREATE] = dispatchRequest;
  driver->MajorFunction[IRP_MJ_CLOSE] = dispatchRequest;
  driver->MajorFunction[IRP_MJ_READ] = dispatchRequest;
  driver->MajorFunction[IRP_MJ_WRITE] = dispatchRequest;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatchRequest;
  driver->MajorFunction[IRP_MJ_QUERY_INFORMATION] = queryInformation;
  driver->MajorFunction[IRP_MJ_SET_INFORMATION] = setInformation;
  driver->MajorFunction[IRP_MJ_FLUSH_BUFFERS] = flushBuffers;
  driver->MajorFunction[IRP_MJ_CLEANUP] = cleanupRequest;

  // The parameters path: the registry path with one trailing backslash.
  UNICODE_STRING keyPath = {0, 0, nullptr}, backslash, empty = {0, 0, nullptr};
  RtlInitUnicodeString(&backslash, L"\\");
  bool endsWithBackslash = registryPath->Length >= sizeof(WCHAR) &&
                           registryPath->Buffer[registryPath->Length / sizeof(WCHAR) - 1] == L'\\';
  NTSTATUS status = concatCountedStrings(&keyPath, registryPath, endsWithBackslash ? &empty : &backslash, PagedPool);
  if (!NT_SUCCESS(status)) return status;

  UNICODE_STRING portName = {0, 0, nullptr};
  status = readPortName(&keyPath, &portName);
  // A flavour with a fixed read time-out for the port reads it too.
  ULONG portTimeout = 0;
  if (NT_SUCCESS(status) && flavour::timeoutValueName != nullptr) readPortTimeout(&keyPath, &portTimeout);
  freeCountedString(&keyPath);
  if (!NT_SUCCESS(status)) return status;

  PDEVICE_OBJECT port = nullptr, service = nullptr;
  status = createDevice(driver, &portName, FALSE, flavour::portDeviceType, &port);
  freeCountedString(&portName);
  if (!NT_SUCCESS(status)) {
    deleteDevice(port);
    return status;
  }
  traceSignature(stateOf(port), flavour::portSignature);

  UNICODE_STRING serviceName;
  RtlInitUnicodeString(&serviceName, flavour::serviceDeviceName);
  status = createDevice(driver, &serviceName, TRUE, 0x8000, &service);
  if (!NT_SUCCESS(status)) {
    deleteDevice(service);
    deleteDevice(port);
    return status;
  }
  traceSignature(stateOf(service), flavour::serviceSignature);

  DeviceState* portState = stateOf(port);
  DeviceState* serviceState = stateOf(service);
  serviceState->timeouts.ReadIntervalTimeout = flavour::serviceReadIntervalAtLoad;
  serviceState->timeouts.ReadTotalTimeoutMultiplier = MAXULONG;
  portState->timeouts.ReadTotalTimeoutConstant = portTimeout;

  portState->partner = serviceState;
  serviceState->partner = portState;
  portState->lockOwner = portState;
  serviceState->lockOwner = portState;
  PKSPIN_LOCK debugLock = flavour::debugTextHasItsOwnLock ? &portState->debugLock : &portState->deviceLock;
  portState->debugLockInUse = debugLock;
  serviceState->debugLockInUse = debugLock;
  return STATUS_SUCCESS;
}
