#include "threadstate.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace model {

ThreadState& thisThread() {
  thread_local ThreadState state;
  if (state.id == 0) state.id = (uint32_t)::syscall(SYS_gettid);
  return state;
}

}  // namespace model
