// What sets the serial driver dormest apart in the common framework.
#pragma once

#include "contract.h"
#include "ntkernel.h"

namespace flavour {

const bool lon = false;
const WCHAR* const portValueName = contract::serial.portValueWide;
const WCHAR* const timeoutValueName = nullptr;  // the serial build has no fixed read time-out
const ULONG defaultTimeout = 0;
const WCHAR* const serviceDeviceName = contract::serial.serviceDeviceName;
const DEVICE_TYPE portDeviceType = FILE_DEVICE_SERIAL_PORT;
const char* const portSignature = "BRELKIN DEBUG BUFFER LON";
const char* const serviceSignature = "BRELKIN DEBUG BUFFER DORMEST";
const ULONG traceBlockSize = 2048;
typedef ULONG OpenCount;
// How a held first open ends when the service gives up.
const NTSTATUS refusedOpenStatus = STATUS_UNSUCCESSFUL;

// An application read that times out succeeds with what it got.
const NTSTATUS portReadTimeoutStatus = STATUS_TIMEOUT;

}  // namespace flavour

// The transfer engine's routines that the framework installs.
#define FLAVOUR_START_WRITE SerialStartWrite
#define FLAVOUR_START_READ SerialStartRead
