// The LON driver brox: what its source files share.
#pragma once

#include "framework.h"

// The transfer engine (transfer.cpp).
BOOLEAN copyToReader(DeviceState* reader, DeviceState* writer, DeviceState* copier);
