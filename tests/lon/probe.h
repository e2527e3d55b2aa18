// Loading brox for the tests, and a look at its state (kernel side).
#pragma once

#include <string>

#include "model/basetypes.h"

namespace lonprobe {

NTSTATUS load();

struct Device {
  ULONG readIntervalTimeout;
  ULONG readTotalMultiplier;
  ULONG readTotalConstant;
  ULONG readTotalMs;
  bool readTimerArmed;
  unsigned openCount;  // port device
};
Device device(bool service);

// Four bytes of a device's trace block at a position, as a number.
ULONG traceWord(bool service, ULONG position);
std::string traceText(bool service, ULONG position, ULONG length);

}  // namespace lonprobe
