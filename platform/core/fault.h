// How the model reports a fault of the code it runs (a driver or a caller
// breaking a rule a real system would catch): one clear message on standard
// error, then abort, so that the test or program stops at the fault.
#pragma once

namespace model {

[[noreturn]] void fault(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A note on standard error that does not stop anything.
void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace model
