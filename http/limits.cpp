// Bounded waits: a station that accepts a connection and then says nothing,
// or drips its answer, must not hold the caller for ever. A caller sets the
// limits of its own thread; every connect, send and receive of the library
// on that thread then waits only while the limit has not passed and the
// caller's stop flag is clear.
#include "internal.h"

namespace {

struct Limits {
  bool active;
  DWORD start;              // tick count when the limits were set
  DWORD milliseconds;
  volatile LONG* stop;      // none, or a flag that ends every wait once set
};

thread_local Limits limits = {false, 0, 0, nullptr};

// How often a wait looks at the stop flag.
const DWORD stopSliceMs = 50;

}  // namespace

extern "C" int socketReady(SOCKET s, int writing, DWORD milliseconds) {
  FD_SET set;  // Windows' fd_set, by its other name
  FD_ZERO(&set);
  FD_SET(s, &set);
  FD_SET failed;  // a non-blocking connect that failed shows here
  FD_ZERO(&failed);
  FD_SET(s, &failed);
  TIMEVAL limit;
  limit.tv_sec = (LONG)(milliseconds / 1000);
  limit.tv_usec = (LONG)(milliseconds % 1000) * 1000;
  int ready = select(0, writing ? nullptr : &set, writing ? &set : nullptr, writing ? &failed : nullptr, &limit);
  if (ready == SOCKET_ERROR) return -1;
  return ready > 0 ? 1 : 0;
}

extern "C" void httpSetLimits(DWORD milliseconds, volatile LONG* stop) {
  limits.active = true;
  limits.start = GetTickCount();
  limits.milliseconds = milliseconds;
  limits.stop = stop;
}

extern "C" void httpClearLimits(void) { limits.active = false; }

bool limitsActive() { return limits.active; }

bool awaitSocket(SOCKET s, bool writing) {
  if (!limits.active) return true;
  for (;;) {
    if (limits.stop != nullptr && __atomic_load_n(limits.stop, __ATOMIC_ACQUIRE) != 0) {
      WSASetLastError(WSAEINTR);
      return false;
    }
    DWORD elapsed = GetTickCount() - limits.start;  // wraps safely
    if (elapsed >= limits.milliseconds) {
      WSASetLastError(WSAETIMEDOUT);
      return false;
    }
    DWORD left = limits.milliseconds - elapsed;
    int ready = socketReady(s, writing ? 1 : 0, left < stopSliceMs ? left : stopSliceMs);
    if (ready != 0) return ready > 0;
  }
}
