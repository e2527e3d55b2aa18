// Kernel events. Their state changes under the model's dispatcher lock, so
// that a Win32 wait on the same event (an event handed over by handle) sees
// every signal.
#include "core/objects.h"
#include "internal.h"

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  event->Header.Type = (UCHAR)type;
  event->Header.SignalState = state ? 1 : 0;
}

LONG KeSetEvent(PRKEVENT event, KPRIORITY /*increment*/, BOOLEAN /*wait*/) {
  model::SignalScope signal;
  LONG previous = event->Header.SignalState;
  event->Header.SignalState = 1;
  signal.wake(event);
  return previous;
}

LONG KeResetEvent(PRKEVENT event) {
  std::lock_guard<std::mutex> lock(model::dispatcherLock());
  LONG previous = event->Header.SignalState;
  event->Header.SignalState = 0;
  return previous;
}

void KeClearEvent(PRKEVENT event) {
  std::lock_guard<std::mutex> lock(model::dispatcherLock());
  event->Header.SignalState = 0;
}

LONG KeReadStateEvent(PRKEVENT event) {
  std::lock_guard<std::mutex> lock(model::dispatcherLock());
  return event->Header.SignalState;
}
