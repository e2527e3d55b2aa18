// Device queues: a FIFO with a busy flag whose first insert into an idle
// queue is refused (the caller then serves the request itself).
#include "core/fault.h"
#include "core/threadstate.h"
#include "internal.h"

namespace {

const CSHORT queueMark = 20;  // Type of an initialised device queue

// The queue's own lock, taken inside these routines only.
struct QueueGuard {
  PKSPIN_LOCK lock;
  // Spins until it swaps the lock word from 0 to 1; a failed exchange writes the current value
  // into expected, so expected must be reset to 0 before each retry. The acquire here pairs with
  // the release store in the destructor.
  explicit QueueGuard(PKDEVICE_QUEUE queue) : lock(&queue->Lock) {
    ULONG_PTR expected = 0;
    while (!__atomic_compare_exchange_n(lock, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) expected = 0;
  }
  ~QueueGuard() { __atomic_store_n(lock, 0, __ATOMIC_RELEASE); }
};

void requireQueue(PKDEVICE_QUEUE queue, const char* routine) {
  if (queue->Type != queueMark) {
    model::fault("%s on the device queue at %s before KeInitializeDeviceQueue", routine,
                 model::describeAddress(queue).c_str());
  }
}

void requireDispatchLevel(const char* routine) {
  KIRQL irql = model::thisThread().irql;
  if (irql != DISPATCH_LEVEL) model::fault("%s at IRQL %u; it needs DISPATCH_LEVEL", routine, irql);
}

}  // namespace

void KeInitializeDeviceQueue(PKDEVICE_QUEUE queue) {
  queue->Type = queueMark;
  queue->Size = sizeof(KDEVICE_QUEUE);
  InitializeListHead(&queue->DeviceListHead);
  // QueueGuard treats 0 as unlocked, so the queue must be initialised before any guarded routine
  // runs.
  queue->Lock = 0;
  queue->Busy = FALSE;
}

// FALSE means the queue was idle: it turns busy, the entry stays unqueued and the caller serves
// it. TRUE means the entry was appended. Inserting an entry that is already queued faults.
BOOLEAN KeInsertDeviceQueue(PKDEVICE_QUEUE queue, PKDEVICE_QUEUE_ENTRY entry) {
  requireQueue(queue, "KeInsertDeviceQueue");
  requireDispatchLevel("KeInsertDeviceQueue");
  QueueGuard guard(queue);
  if (!queue->Busy) {
    queue->Busy = TRUE;
    entry->Inserted = FALSE;
    return FALSE;
  }
  if (entry->Inserted) model::fault("KeInsertDeviceQueue of an entry that is already in a queue");
  InsertTailList(&queue->DeviceListHead, &entry->DeviceListEntry);
  entry->Inserted = TRUE;
  return TRUE;
}

PKDEVICE_QUEUE_ENTRY KeRemoveDeviceQueue(PKDEVICE_QUEUE queue) {
  requireQueue(queue, "KeRemoveDeviceQueue");
  requireDispatchLevel("KeRemoveDeviceQueue");
  QueueGuard guard(queue);
  if (!queue->Busy) model::fault("KeRemoveDeviceQueue on a queue that is not busy");
  // An empty list ends the busy period. Example: A on an idle queue returns FALSE; B is queued;
  // the first remove returns B; the next returns null and makes the queue idle.
  if (IsListEmpty(&queue->DeviceListHead)) {
    queue->Busy = FALSE;
    return nullptr;
  }
  PKDEVICE_QUEUE_ENTRY entry =
      CONTAINING_RECORD(RemoveHeadList(&queue->DeviceListHead), KDEVICE_QUEUE_ENTRY, DeviceListEntry);
  entry->Inserted = FALSE;
  return entry;
}

// Unlike the others, this also runs below DISPATCH_LEVEL. It leaves Busy unchanged and returns
// FALSE for an entry not in a queue.
BOOLEAN KeRemoveEntryDeviceQueue(PKDEVICE_QUEUE queue, PKDEVICE_QUEUE_ENTRY entry) {
  requireQueue(queue, "KeRemoveEntryDeviceQueue");
  KIRQL irql = model::thisThread().irql;
  if (irql > DISPATCH_LEVEL) model::fault("KeRemoveEntryDeviceQueue at IRQL %u", irql);
  QueueGuard guard(queue);
  if (!entry->Inserted) return FALSE;
  RemoveEntryList(&entry->DeviceListEntry);
  entry->Inserted = FALSE;
  return TRUE;
}
