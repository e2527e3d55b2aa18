// The LON driver brox: what its source files share.
#pragma once

#include "framework.h"

// The transfer engine (transfer.cpp).
BOOLEAN copyToReader(DeviceState* reader, DeviceState* writer, DeviceState* copier);

// Trace positions of the time-out DPCs.
const ULONG traceWriteTimeout = 128;  // stamp at 128, step at 132
const ULONG traceReadTimeout = 144;   // stamp at 144, step at 148
