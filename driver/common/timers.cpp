// One-shot timers of the devices.
#include "framework.h"

void initTimer(TimerRecord* record, PKDEFERRED_ROUTINE routine, DeviceState* state) {
  KeInitializeDpc(&record->dpc, routine, state);
  KeInitializeTimer(&record->timer);
  record->armed = 0;
}

void armTimer(TimerRecord* record, ULONG milliseconds) {
  LARGE_INTEGER due;
  due.QuadPart = -(LONGLONG)milliseconds * 10000;
  KeSetTimer(&record->timer, due, &record->dpc);
  InterlockedExchange(&record->armed, 1);
}

void disarmTimer(TimerRecord* record) {
  InterlockedExchange(&record->armed, 0);
  KeCancelTimer(&record->timer);
}

BOOLEAN timerDue(TimerRecord* record) {
  // Setting a timer clears its signal; only its expiry sets it again.
  return InterlockedCompareExchange(&record->armed, 0, 0) != 0 && KeReadStateTimer(&record->timer);
}
