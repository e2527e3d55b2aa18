// What sets the test-only driver canbus apart in the common framework: the
// LON driver's traits, its own names.
#pragma once

#include "../canbus.h"
#include "ntkernel.h"

namespace flavour {

// The LON interface: messages whose boundaries are the writes', no
// device-control request on the port, no interval timer; no debug text
// (its lock is the shared device lock); the port's completions traced; the
// cleanup of any service handle ends a held open.
const bool keepsMessageBoundaries = true;
const bool servesSerialControl = false;
const bool verboseDebugText = false;
const bool tracesPortCompletions = true;
const bool debugTextHasItsOwnLock = false;
const bool anyServiceCleanupEndsAHeldOpen = true;
const ULONG serviceReadIntervalAtLoad = MAXULONG;
const bool tracesLastCloseApart = false;
// The names that tie the canbus pieces together.
inline constexpr const contract::Flavour& names = testflavour::canbus;
const WCHAR* const portValueName = names.portValueWide;
const WCHAR* const timeoutValueName = contract::lonTimeoutValueWide;
const ULONG defaultTimeout = 500;
const WCHAR* const serviceDeviceName = names.serviceDeviceName;
const DEVICE_TYPE portDeviceType = 0x8000;
const char* const portSignature = "BRELKIN DEBUG BUFFER CAN";
const char* const serviceSignature = "BRELKIN DEBUG BUFFER CANBUS";
const ULONG traceBlockSize = 4096;
typedef UCHAR OpenCount;
const NTSTATUS refusedOpenStatus = STATUS_CANCELLED;

// An application read that times out fails.
const NTSTATUS portReadTimeoutStatus = STATUS_UNSUCCESSFUL;

}  // namespace flavour

// The transfer engine's routines that the framework installs.
#define FLAVOUR_START_WRITE LonStartWrite
#define FLAVOUR_START_READ LonStartRead
