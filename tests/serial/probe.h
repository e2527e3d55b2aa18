// Loading dormest for the tests, and a look at its timer state (kernel side).
#pragma once

#include "model/basetypes.h"

namespace serialprobe {

NTSTATUS load();

struct Timers {
  ULONG readTotalMs;
  ULONG intervalTickMs;
  bool readTotalArmed;
  bool intervalArmed;
};
Timers timers(bool service);

}  // namespace serialprobe
