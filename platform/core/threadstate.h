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

// An id for a thread CreateThread starts, known before the thread runs (so
// that the creator need not wait for it). Other threads take the system's
// thread id, which is below 2^22 and so never one of these.
uint32_t newThreadId();

}  // namespace model
