// The system clock, one-shot timers and the DPC queue. DPCs run at
// DISPATCH_LEVEL on one DPC thread per modelled processor, so that DPCs
// queued together run at the same time, as on a multi-processor machine.
// With the manual clock, time moves only when a test advances it; every
// timer due on the way expires at its due time, and the DPCs of the timers
// due at one instant all run, side by side, before the clock moves further.
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/fault.h"
#include "core/threadstate.h"
#include "internal.h"
#include "model/kmodel.h"

namespace {

const UCHAR timerMark = 8;  // Header.Type of an initialised timer
const UCHAR dpcMark = 19;   // Type of an initialised DPC
// 100-ns units between 1601-01-01 and 1970-01-01.
const int64_t unixEpoch = 116444736000000000LL;
// Where the manual clock starts: 2026-01-01 00:00:00 UTC.
const int64_t manualClockStart = unixEpoch + 1767225600LL * 10000000LL;

// Each waiter has a condition of its own, so that arming a timer does not
// wake the DPC threads, nor a queued DPC the timer thread.
struct Clock {
  std::mutex lock;
  std::condition_variable timersChanged;  // the timer thread: a new first timer, the stop
  std::condition_variable dpcsChanged;    // the DPC threads: a DPC queued or let through, the stop
  std::condition_variable dpcsDone;       // waitForDpcs: a DPC has finished
  bool running = false;
  bool stopping = false;
  std::atomic<bool> manual{false};  // read without the lock by the real clock's readers
  int64_t manualNow = manualClockStart;
  KTIMER* firstTimer = nullptr;  // the timer queue, by due time, then by arming
  int64_t timerThreadWakesAt = INT64_MAX;  // the due time the timer thread sleeps until
  std::deque<KDPC*> dpcs;
  std::vector<KDPC*> runningDpcs;  // one entry per DPC thread that runs one
  bool holdDpcs = false;
  size_t dpcRelease = 0;  // DPCs runQueuedDpcs still lets through while held
  std::vector<std::thread> dpcThreads;
  std::thread timerThread;
};

Clock& systemClock() {
  static auto* c = new Clock;
  return *c;
}

int64_t realNow() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return unixEpoch + (int64_t)ts.tv_sec * 10000000LL + ts.tv_nsec / 100;
}

int64_t nowLocked(Clock& c) { return c.manual ? c.manualNow : realNow(); }

// The timer queue, linked through the timers themselves (no allocation).
// A timer goes after every timer due at or before its time.
void insertTimerLocked(Clock& c, KTIMER* timer) {
  KTIMER* previous = nullptr;
  KTIMER* next = c.firstTimer;
  while (next != nullptr && next->DueTime <= timer->DueTime) {
    previous = next;
    next = next->Next;
  }
  timer->Previous = previous;
  timer->Next = next;
  if (next != nullptr) next->Previous = timer;
  (previous != nullptr ? previous->Next : c.firstTimer) = timer;
}

void removeTimerLocked(Clock& c, KTIMER* timer) {
  (timer->Previous != nullptr ? timer->Previous->Next : c.firstTimer) = timer->Next;
  if (timer->Next != nullptr) timer->Next->Previous = timer->Previous;
  timer->Next = timer->Previous = nullptr;
}

bool queueDpcLocked(Clock& c, KDPC* dpc, PVOID argument1, PVOID argument2) {
  if (dpc->Type != dpcMark) model::fault("DPC at %s queued before KeInitializeDpc", model::describeAddress(dpc).c_str());
  if (dpc->Inserted) return false;
  dpc->Inserted = TRUE;
  dpc->SystemArgument1 = argument1;
  dpc->SystemArgument2 = argument2;
  c.dpcs.push_back(dpc);
  c.dpcsChanged.notify_one();
  return true;
}

// Expires every timer due at or before `now` (under the clock lock).
void expireLocked(Clock& c, int64_t now) {
  while (c.firstTimer != nullptr && c.firstTimer->DueTime <= now) {
    KTIMER* timer = c.firstTimer;
    removeTimerLocked(c, timer);
    timer->Inserted = FALSE;
    __atomic_store_n(&timer->Header.SignalState, 1, __ATOMIC_RELEASE);
    if (timer->Dpc != nullptr) {
      queueDpcLocked(c, timer->Dpc, (PVOID)(uintptr_t)(uint32_t)now, (PVOID)(uintptr_t)(uint32_t)(now >> 32));
    }
  }
}

bool dpcMayRun(const Clock& c) { return !c.dpcs.empty() && (!c.holdDpcs || c.dpcRelease > 0); }

void dpcThreadBody() {
  Clock& c = systemClock();
  std::unique_lock<std::mutex> lock(c.lock);
  for (;;) {
    c.dpcsChanged.wait(lock, [&] { return c.stopping || dpcMayRun(c); });
    if (!dpcMayRun(c)) break;  // stopping with nothing runnable
    KDPC* dpc = c.dpcs.front();
    c.dpcs.pop_front();
    dpc->Inserted = FALSE;
    if (c.dpcRelease > 0) --c.dpcRelease;
    c.runningDpcs.push_back(dpc);
    PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
    PVOID context = dpc->DeferredContext;
    PVOID argument1 = dpc->SystemArgument1;
    PVOID argument2 = dpc->SystemArgument2;
    lock.unlock();

    model::ThreadState& t = model::thisThread();
    t.irql = DISPATCH_LEVEL;
    routine(dpc, context, argument1, argument2);
    if (t.irql != DISPATCH_LEVEL) model::fault("DPC routine returned at IRQL %u instead of DISPATCH_LEVEL", t.irql);
    if (model::holdsSpinLocks()) model::fault("DPC routine returned holding a spin lock");
    t.irql = PASSIVE_LEVEL;

    lock.lock();
    for (auto it = c.runningDpcs.begin(); it != c.runningDpcs.end(); ++it) {
      if (*it == dpc) {
        c.runningDpcs.erase(it);
        break;
      }
    }
    c.dpcsDone.notify_all();
  }
}

// With the real clock: expires timers as their time comes.
void timerThreadBody() {
  Clock& c = systemClock();
  std::unique_lock<std::mutex> lock(c.lock);
  while (!c.stopping) {
    if (c.firstTimer == nullptr) {
      c.timerThreadWakesAt = INT64_MAX;
      c.timersChanged.wait(lock);
      continue;
    }
    int64_t due = c.firstTimer->DueTime;
    int64_t now = realNow();
    if (due <= now) {
      expireLocked(c, now);
      continue;
    }
    c.timerThreadWakesAt = due;
    c.timersChanged.wait_for(lock, std::chrono::microseconds((due - now + 9) / 10));
  }
}

bool insideRange(const void* p, const void* begin, size_t size) {
  return p >= begin && p < (const void*)(static_cast<const char*>(begin) + size);
}

}  // namespace

namespace model {

int64_t currentSystemTime() {
  Clock& c = systemClock();
  if (!c.manual.load(std::memory_order_acquire)) return realNow();
  std::lock_guard<std::mutex> lock(c.lock);
  return nowLocked(c);
}

void startClock(bool manual, unsigned processors) {
  Clock& c = systemClock();
  {
    std::lock_guard<std::mutex> lock(c.lock);
    c.stopping = false;
    c.manual = manual;
    c.manualNow = manualClockStart;
    c.holdDpcs = false;
    c.dpcRelease = 0;
    c.running = true;
  }
  for (unsigned i = 0; i < (processors > 0 ? processors : 1); ++i) c.dpcThreads.emplace_back(dpcThreadBody);
  if (!manual) c.timerThread = std::thread(timerThreadBody);
}

void stopClock() {
  Clock& c = systemClock();
  {
    std::lock_guard<std::mutex> lock(c.lock);
    c.stopping = true;
    c.holdDpcs = false;
    c.timersChanged.notify_all();
    c.dpcsChanged.notify_all();
  }
  for (std::thread& t : c.dpcThreads) t.join();
  c.dpcThreads.clear();
  if (c.timerThread.joinable()) c.timerThread.join();
  std::lock_guard<std::mutex> lock(c.lock);
  c.running = false;
}

void requireNoTimersIn(const void* begin, size_t size, const char* what) {
  Clock& c = systemClock();
  std::lock_guard<std::mutex> lock(c.lock);
  for (KTIMER* t = c.firstTimer; t != nullptr; t = t->Next) {
    if (insideRange(t, begin, size)) fault("%s freed while a timer in it is still set", what);
  }
  for (KDPC* dpc : c.dpcs) {
    if (insideRange(dpc, begin, size)) fault("%s freed while a DPC in it is still queued", what);
  }
  for (KDPC* running : c.runningDpcs) {
    if (insideRange(running, begin, size)) fault("%s freed while a DPC in it is running", what);
  }
}

void requireNoTimersLeft() {
  Clock& c = systemClock();
  std::lock_guard<std::mutex> lock(c.lock);
  if (c.firstTimer != nullptr) {
    fault("a timer (at %s) is still set at tear-down", describeAddress(c.firstTimer).c_str());
  }
  if (!c.dpcs.empty()) fault("a DPC (at %s) is still queued at tear-down", describeAddress(c.dpcs.front()).c_str());
}

}  // namespace model

void KeQuerySystemTime(PLARGE_INTEGER currentTime) { currentTime->QuadPart = model::currentSystemTime(); }

ULONGLONG KeQueryInterruptTime() { return (ULONGLONG)model::currentSystemTime(); }

void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context) {
  dpc->Type = dpcMark;
  dpc->DeferredRoutine = routine;
  dpc->DeferredContext = context;
  dpc->SystemArgument1 = nullptr;
  dpc->SystemArgument2 = nullptr;
  dpc->Inserted = FALSE;
}

BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID argument1, PVOID argument2) {
  Clock& c = systemClock();
  std::lock_guard<std::mutex> lock(c.lock);
  return queueDpcLocked(c, dpc, argument1, argument2) ? TRUE : FALSE;
}

BOOLEAN KeRemoveQueueDpc(PRKDPC dpc) {
  Clock& c = systemClock();
  std::lock_guard<std::mutex> lock(c.lock);
  if (!dpc->Inserted) return FALSE;
  for (auto it = c.dpcs.begin(); it != c.dpcs.end(); ++it) {
    if (*it == dpc) {
      c.dpcs.erase(it);
      break;
    }
  }
  dpc->Inserted = FALSE;
  return TRUE;
}

void KeFlushQueuedDpcs() {
  if (model::thisThread().irql != PASSIVE_LEVEL) model::fault("KeFlushQueuedDpcs at raised IRQL");
  kmodel::waitForDpcs();
}

void KeInitializeTimer(PKTIMER timer) {
  timer->Header.Type = timerMark;
  timer->Header.SignalState = 0;
  timer->DueTime = 0;
  timer->Inserted = FALSE;
  timer->Dpc = nullptr;
  timer->Next = timer->Previous = nullptr;
}

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc) {
  if (timer->Header.Type != timerMark) {
    model::fault("KeSetTimer on the timer at %s before KeInitializeTimer", model::describeAddress(timer).c_str());
  }
  if (dpc != nullptr && dpc->Type != dpcMark) {
    model::fault("KeSetTimer with the DPC at %s before KeInitializeDpc", model::describeAddress(dpc).c_str());
  }
  Clock& c = systemClock();
  std::lock_guard<std::mutex> lock(c.lock);
  if (!c.running) model::fault("KeSetTimer while the kernel model is not booted");
  BOOLEAN wasSet = timer->Inserted;
  if (wasSet) removeTimerLocked(c, timer);
  int64_t now = nowLocked(c);
  // Negative: relative to now; positive: absolute system time.
  timer->DueTime = dueTime.QuadPart < 0 ? now - dueTime.QuadPart : dueTime.QuadPart;
  timer->Dpc = dpc;
  timer->Inserted = TRUE;
  __atomic_store_n(&timer->Header.SignalState, 0, __ATOMIC_RELEASE);
  insertTimerLocked(c, timer);
  // The timer thread sleeps until the first timer it knew of; only an
  // earlier one needs it awake. A read's time-out, re-armed later with each
  // read, does not: the thread wakes at the old time and sleeps on.
  if (c.firstTimer == timer && timer->DueTime < c.timerThreadWakesAt) c.timersChanged.notify_one();
  return wasSet;
}

BOOLEAN KeCancelTimer(PKTIMER timer) {
  Clock& c = systemClock();
  std::lock_guard<std::mutex> lock(c.lock);
  if (!timer->Inserted) return FALSE;
  removeTimerLocked(c, timer);
  timer->Inserted = FALSE;
  return TRUE;
}

BOOLEAN KeReadStateTimer(PKTIMER timer) {
  return __atomic_load_n(&timer->Header.SignalState, __ATOMIC_ACQUIRE) != 0 ? TRUE : FALSE;
}

namespace kmodel {

int64_t systemTime() { return model::currentSystemTime(); }

void waitForDpcs() {
  Clock& c = systemClock();
  std::unique_lock<std::mutex> lock(c.lock);
  c.dpcsDone.wait(lock, [&] { return c.runningDpcs.empty() && !dpcMayRun(c); });
}

void advanceClock100ns(uint64_t units) {
  Clock& c = systemClock();
  {
    std::lock_guard<std::mutex> lock(c.lock);
    if (!c.manual) model::fault("advanceClock needs a kernel model booted with the manual clock");
  }
  if (model::thisThread().irql != PASSIVE_LEVEL) model::fault("advanceClock called at raised IRQL");
  int64_t target;
  {
    std::lock_guard<std::mutex> lock(c.lock);
    target = c.manualNow + (int64_t)units;
  }
  waitForDpcs();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(c.lock);
      if (c.firstTimer == nullptr || c.firstTimer->DueTime > target) {
        c.manualNow = target;
        break;
      }
      int64_t due = c.firstTimer->DueTime;
      if (due > c.manualNow) c.manualNow = due;
      expireLocked(c, c.manualNow);
    }
    waitForDpcs();
  }
  waitForDpcs();
}

void advanceClock(uint64_t milliseconds) { advanceClock100ns(milliseconds * 10000); }

void holdDpcs(bool hold) {
  Clock& c = systemClock();
  std::lock_guard<std::mutex> lock(c.lock);
  c.holdDpcs = hold;
  c.dpcRelease = 0;
  c.dpcsChanged.notify_all();
}

void runQueuedDpcs() {
  Clock& c = systemClock();
  std::unique_lock<std::mutex> lock(c.lock);
  c.dpcRelease = c.dpcs.size();
  c.dpcsChanged.notify_all();
  c.dpcsDone.wait(lock, [&] { return (c.dpcRelease == 0 || c.dpcs.empty()) && c.runningDpcs.empty(); });
  c.dpcRelease = 0;
}

}  // namespace kmodel
