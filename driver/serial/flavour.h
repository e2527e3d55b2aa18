// What sets the serial driver dormest apart in the common framework.
#pragma once

#include "contract.h"
#include "ntkernel.h"

namespace flavour {

// The serial port: a byte stream with the serial device-control requests,
// an interval timer, the serial-port map, a wait-on-mask request; a verbose
// debug text under a lock of its own; its cleanup leaves a held open alone.
const bool keepsMessageBoundaries = false;
const bool servesSerialControl = true;
const bool verboseDebugText = true;
const bool tracesPortCompletions = false;
const bool debugTextHasItsOwnLock = true;
const bool anyServiceCleanupEndsAHeldOpen = false;
// The service device's time-outs at load, before the service sets its own.
const ULONG serviceReadIntervalAtLoad = 1;
// The trace marks the port's last close apart from the others.
const bool tracesLastCloseApart = true;
// The names that tie the serial pieces together.
inline constexpr const contract::Flavour& names = contract::serial;
const WCHAR* const portValueName = names.portValueWide;
const WCHAR* const timeoutValueName = nullptr;  // the serial build has no fixed read time-out
const ULONG defaultTimeout = 0;
const WCHAR* const serviceDeviceName = names.serviceDeviceName;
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
