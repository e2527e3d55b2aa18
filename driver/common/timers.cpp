// One-shot timers of the devices.
#include "framework.h"

void initTimer(TimerRecord* record, PKDEFERRED_ROUTINE routine, DeviceState* state) {
  KeInitializeDpc(&record->dpc, routine, state);
  KeInitializeTimer(&record->timer);
  record->armed = 0;
}

namespace {

ULONGLONG systemTimeNow() {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  return (ULONGLONG)now.QuadPart;
}

// How far the system time may lag the timer's own clock at an expiry: Wine
// keeps the interrupt time still and runs its timers on another clock.
const ULONGLONG systemTimeSlack = 10000;  // 1 ms

}  // namespace

void armTimer(TimerRecord* record, ULONG milliseconds) {
  ULONGLONG delay = (ULONGLONG)milliseconds * 10000;
  // Taken before the timer is set, so the timer's own expiry is never
  // earlier than this.
  record->dueInterruptTime = KeQueryInterruptTime() + delay;
  record->dueSystemTime = systemTimeNow() + delay;
  LARGE_INTEGER due;
  due.QuadPart = -(LONGLONG)delay;
  KeSetTimer(&record->timer, due, &record->dpc);
  InterlockedExchange(&record->armed, 1);
}

// Only an armed timer is cancelled: an expiry uses its arming up (see
// timerDue), so a time-out DPC that completes its request never cancels its
// own timer. (Wine's KeCancelTimer waits for the timer's callback, which
// would then be waiting for itself.)
void disarmTimer(TimerRecord* record) {
  if (InterlockedExchange(&record->armed, 0) != 0) KeCancelTimer(&record->timer);
}

void stopTimer(TimerRecord* record) {
  InterlockedExchange(&record->armed, 0);
  KeCancelTimer(&record->timer);
}

BOOLEAN timerDue(TimerRecord* record) {
  if (InterlockedCompareExchange(&record->armed, 0, 0) == 0) return FALSE;
  // The interrupt time is the timers' own clock on Windows; the system time
  // serves where that clock stands still.
  if (KeQueryInterruptTime() < record->dueInterruptTime && systemTimeNow() + systemTimeSlack < record->dueSystemTime) {
    return FALSE;  // a DPC of an earlier arming: the current one's comes later
  }
  InterlockedExchange(&record->armed, 0);  // this arming has expired and is used up
  return TRUE;
}
