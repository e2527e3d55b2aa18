/*
 * Per-thread state, with the system thread id filled in on first use, and ids for the threads
 * CreateThread starts.
 */
#include "threadstate.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace model {

ThreadState& thisThread() {
  thread_local ThreadState state;
  if (state.id == 0) state.id = (uint32_t)::syscall(SYS_gettid);
  return state;
}

uint32_t newThreadId() {
  static std::atomic<uint32_t> last{0x10000000};
  // The first call yields 0x10000004.
  return last.fetch_add(4) + 4;  // as Windows' ids, multiples of 4
}

}  // namespace model
