// Request queues and cancellation. Locks are always taken in the order
// shared device lock, then cancel spin lock; a queue's current request
// changes only with both held, so a holder of either sees it stable.
#include "framework.h"

namespace {

DeviceState* stateOfQueue(RequestQueue* queue) { return stateOf(static_cast<PDEVICE_OBJECT>(queue->context)); }

// A request leaving its queue takes its timers with it, so that a timer
// armed for it cannot fire into the next request.
void disarmTimersOf(RequestQueue* queue) {
  DeviceState* state = stateOfQueue(queue);
  if (queue == &state->readQueue) {
    disarmTimer(&state->readTotalTimer);
    if (flavour::servesSerialControl) disarmTimer(&state->intervalTimer);
  } else {
    disarmTimer(&state->writeTotalTimer);
  }
}

// Under the cancel spin lock, with the shared device lock held: the next
// waiting request becomes current; it is no longer cancellable once it
// leaves the list, until its start routine gives it back its cancel routine.
PIRP takeNextLocked(RequestQueue* queue) {
  PKDEVICE_QUEUE_ENTRY entry = KeRemoveDeviceQueue(&queue->deviceQueue);
  if (entry == nullptr) return nullptr;
  PIRP next = CONTAINING_RECORD(entry, IRP, Tail.Overlay.DeviceQueueEntry);
  queue->current = next;
  return next;
}

// Inserts into a local device queue; an insert into an idle queue only
// marks it busy, so that one is repeated.
void insertLocal(PKDEVICE_QUEUE queue, PKDEVICE_QUEUE_ENTRY entry) {
  if (!KeInsertDeviceQueue(queue, entry)) KeInsertDeviceQueue(queue, entry);
}

}  // namespace

void initQueue(RequestQueue* queue, StartRoutine start, PDEVICE_OBJECT device) {
  queue->startRoutine = start;
  queue->context = device;
  KeInitializeDeviceQueue(&queue->deviceQueue);
  queue->current = nullptr;
}

NTSTATUS startOrQueue(RequestQueue* queue, PIRP request, PDRIVER_CANCEL cancel) {
  DeviceState* state = stateOfQueue(queue);
  KIRQL old = KfRaiseIrql(DISPATCH_LEVEL);
  lockSharedAtDpc(state);
  KIRQL cancelIrql;
  IoAcquireCancelSpinLock(&cancelIrql);
  request->IoStatus.Status = STATUS_PENDING;
  IoMarkIrpPending(request);
  // A read or write outside the connection ends as the end of the
  // connection would have ended it: a service's as cancelled (see
  // DeviceState::connected), an application's as lost (connectionLost).
  bool noConnection = state->isServiceDevice ? !state->connected : state->connectionLost;
  if (request->Cancel || noConnection) {
    // Cancelled before it got a cancel routine: nobody else will end it.
    NTSTATUS status = cancelledStatus(state);
    IoReleaseCancelSpinLock(cancelIrql);
    unlockSharedAtDpc(state);
    KfLowerIrql(old);
    request->IoStatus.Status = status;
    request->IoStatus.Information = 0;
    IoCompleteRequest(request, IO_NO_INCREMENT);
    return STATUS_PENDING;
  }
  IoSetCancelRoutine(request, cancel);
  bool waits = KeInsertDeviceQueue(&queue->deviceQueue, &request->Tail.Overlay.DeviceQueueEntry) != FALSE;
  if (!waits) queue->current = request;
  IoReleaseCancelSpinLock(cancelIrql);
  if (waits) {
    unlockSharedAtDpc(state);
  } else {
    queue->startRoutine(static_cast<PDEVICE_OBJECT>(queue->context), request);
  }
  KfLowerIrql(old);
  return STATUS_PENDING;
}

void completeAndStartNext(RequestQueue* queue, PIRP request, NTSTATUS status, CCHAR boost) {
  DeviceState* state = stateOfQueue(queue);
  KIRQL old = KfRaiseIrql(DISPATCH_LEVEL);
  lockSharedAtDpc(state);
  disarmTimersOf(queue);
  KIRQL cancelIrql;
  IoAcquireCancelSpinLock(&cancelIrql);
  queue->current = nullptr;
  if (request->Cancel) {
    request->IoStatus.Status = cancelledStatus(state);
    request->IoStatus.Information = 0;
  } else {
    request->IoStatus.Status = status;
  }
  PIRP next = queue->deviceQueue.Busy ? takeNextLocked(queue) : nullptr;
  IoReleaseCancelSpinLock(cancelIrql);
  if (next != nullptr) {
    queue->startRoutine(static_cast<PDEVICE_OBJECT>(queue->context), next);
  } else {
    unlockSharedAtDpc(state);
  }
  KfLowerIrql(old);
  IoCompleteRequest(request, boost);
}

NTSTATUS cancelledStatus(const DeviceState* state) {
  return state->connectionLost ? connectionLostStatus : STATUS_CANCELLED;
}

BOOLEAN claimRequest(PIRP request) {
  if (request == nullptr) return FALSE;
  KIRQL cancelIrql;
  IoAcquireCancelSpinLock(&cancelIrql);
  // The one caller that takes the cancel routine away owns the request. A
  // request without one is already someone's: a cancel under way, or a DPC,
  // start routine or delivery that claimed it and may have dropped the
  // shared lock before completing it (on another processor).
  BOOLEAN claimed = !request->Cancel && IoSetCancelRoutine(request, nullptr) != nullptr;
  IoReleaseCancelSpinLock(cancelIrql);
  return claimed;
}

BOOLEAN rearmCancel(PIRP request, PDRIVER_CANCEL cancel) {
  KIRQL cancelIrql;
  IoAcquireCancelSpinLock(&cancelIrql);
  BOOLEAN armed = FALSE;
  if (!request->Cancel) {
    (void)IoSetCancelRoutine(request, cancel);
    armed = TRUE;
  }
  IoReleaseCancelSpinLock(cancelIrql);
  return armed;
}

void cancelNow(DeviceState*, PIRP request, PDRIVER_CANCEL cancel) {
  KIRQL cancelIrql;
  IoAcquireCancelSpinLock(&cancelIrql);
  (void)IoSetCancelRoutine(request, nullptr);
  request->Cancel = TRUE;
  request->CancelIrql = cancelIrql;
  cancel(IoGetCurrentIrpStackLocation(request)->DeviceObject, request);
}

void cancelQueued(RequestQueue* queue, PFILE_OBJECT file) {
  KIRQL cancelIrql;
  IoAcquireCancelSpinLock(&cancelIrql);
  KDEVICE_QUEUE keep, cancel;
  KeInitializeDeviceQueue(&keep);
  KeInitializeDeviceQueue(&cancel);

  // Sort the waiting requests, taking them straight off the list.
  if (queue->deviceQueue.Busy) {
    PLIST_ENTRY head = &queue->deviceQueue.DeviceListHead;
    while (!IsListEmpty(head)) {
      PKDEVICE_QUEUE_ENTRY entry = CONTAINING_RECORD(RemoveHeadList(head), KDEVICE_QUEUE_ENTRY, DeviceListEntry);
      entry->Inserted = FALSE;
      PIRP waiting = CONTAINING_RECORD(entry, IRP, Tail.Overlay.DeviceQueueEntry);
      bool others = file != nullptr && IoGetCurrentIrpStackLocation(waiting)->FileObject != file;
      insertLocal(others ? &keep : &cancel, entry);
    }
  }
  // The other handles' requests go back in their order.
  while (!IsListEmpty(&keep.DeviceListHead)) {
    PKDEVICE_QUEUE_ENTRY entry =
        CONTAINING_RECORD(RemoveHeadList(&keep.DeviceListHead), KDEVICE_QUEUE_ENTRY, DeviceListEntry);
    entry->Inserted = FALSE;
    insertLocal(&queue->deviceQueue, entry);
  }

  PIRP current = queue->current;
  if (current != nullptr && (file == nullptr || IoGetCurrentIrpStackLocation(current)->FileObject == file)) {
    current->Cancel = TRUE;
    PDRIVER_CANCEL routine = IoSetCancelRoutine(current, nullptr);
    if (routine != nullptr) {
      current->CancelIrql = cancelIrql;
      routine(IoGetCurrentIrpStackLocation(current)->DeviceObject, current);
      IoAcquireCancelSpinLock(&cancelIrql);
    }
  }

  // Each cancel routine takes its request off the local list.
  while (!IsListEmpty(&cancel.DeviceListHead)) {
    PKDEVICE_QUEUE_ENTRY entry = CONTAINING_RECORD(cancel.DeviceListHead.Flink, KDEVICE_QUEUE_ENTRY, DeviceListEntry);
    PIRP waiting = CONTAINING_RECORD(entry, IRP, Tail.Overlay.DeviceQueueEntry);
    waiting->Cancel = TRUE;
    PDRIVER_CANCEL routine = IoSetCancelRoutine(waiting, nullptr);
    if (routine != nullptr) {
      waiting->CancelIrql = cancelIrql;
      routine(IoGetCurrentIrpStackLocation(waiting)->DeviceObject, waiting);
    } else {
      RemoveEntryList(&entry->DeviceListEntry);
      entry->Inserted = FALSE;
      IoReleaseCancelSpinLock(cancelIrql);
      waiting->IoStatus.Status = STATUS_CANCELLED;
      waiting->IoStatus.Information = 0;
      IoCompleteRequest(waiting, IO_NO_INCREMENT);
    }
    IoAcquireCancelSpinLock(&cancelIrql);
  }
  IoReleaseCancelSpinLock(cancelIrql);
}

// The read and write cancel routines: entered holding the cancel spin lock.
namespace {

void cancelInQueue(RequestQueue* queue, PIRP request, bool isRead) {
  DeviceState* state = stateOfQueue(queue);
  request->IoStatus.Information = 0;
  if (request == queue->current) {
    IoReleaseCancelSpinLock(request->CancelIrql);
    lockShared(state);
    if (isRead) {
      state->readBuffer = nullptr;
    } else {
      forgetWriteCursor(state);
    }
    unlockShared(state);
    completeAndStartNext(queue, request, STATUS_CANCELLED, IO_NO_INCREMENT);
    return;
  }
  KeRemoveEntryDeviceQueue(&queue->deviceQueue, &request->Tail.Overlay.DeviceQueueEntry);
  IoReleaseCancelSpinLock(request->CancelIrql);
  lockShared(state);
  request->IoStatus.Status = cancelledStatus(state);
  unlockShared(state);
  IoCompleteRequest(request, IO_NO_INCREMENT);
}

}  // namespace

void NTAPI readCancel(PDEVICE_OBJECT device, PIRP request) {
  cancelInQueue(&stateOf(device)->readQueue, request, true);
}

void NTAPI writeCancel(PDEVICE_OBJECT device, PIRP request) {
  cancelInQueue(&stateOf(device)->writeQueue, request, false);
}
