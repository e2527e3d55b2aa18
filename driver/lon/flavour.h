// What sets the LON driver brox apart in the common framework.
#pragma once

#include "contract.h"
#include "ntkernel.h"

namespace flavour {

const bool lon = true;
const WCHAR* const portValueName = contract::lon.portValueWide;
const WCHAR* const timeoutValueName = contract::lonTimeoutValueWide;
const ULONG defaultTimeout = 500;
const WCHAR* const serviceDeviceName = contract::lon.serviceDeviceName;
const DEVICE_TYPE portDeviceType = 0x8000;
const char* const portSignature = "BRELKIN DEBUG BUFFER LON";
const char* const serviceSignature = "BRELKIN DEBUG BUFFER BROX";
const ULONG traceBlockSize = 4096;
typedef UCHAR OpenCount;
const NTSTATUS refusedOpenStatus = STATUS_CANCELLED;

// An application read that times out fails.
const NTSTATUS portReadTimeoutStatus = STATUS_UNSUCCESSFUL;

}  // namespace flavour

#define FLAVOUR_START_WRITE LonStartWrite
#define FLAVOUR_START_READ LonStartRead
