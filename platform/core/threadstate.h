// What the model keeps per thread: the IRQL, the spin locks held, and the
// thread's id.
#pragma once

#include <cstdint>
#include <vector>

namespace model {

struct ThreadState {
  uint8_t irql = 0;                     // PASSIVE_LEVEL
  std::vector<const void*> heldLocks;   // spin locks in the order taken
  uint32_t id = 0;                      // GetCurrentThreadId
  bool modelCreated = false;            // started by CreateThread
};

ThreadState& thisThread();

}  // namespace model
