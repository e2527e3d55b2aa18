// The tests' driver (kernel side). Waiting requests are kept on a list under
// the cancel spin lock, in the classic pattern: the cancel routine takes a
// request off the list, a completer first clears the cancel routine.
#include "testdriver.h"

#include <atomic>
#include <string>

#include "model/kmodel.h"
#include "ntkernel.h"

namespace {

// Lives in the device extension, sized by IoCreateDevice in driverEntry. The reads, controls and
// creates lists are only touched while the cancel spin lock is held. forever keeps requests that
// nothing here takes off again.
struct Extension {
  // As the first field, lockA sits at offset 0 of the extension, which is how the spin-lock
  // verifier test's message names it.
  KSPIN_LOCK lockA;
  KSPIN_LOCK lockB;
  LIST_ENTRY reads;     // under the cancel spin lock
  LIST_ENTRY controls;  // under the cancel spin lock
  LIST_ENTRY creates;   // under the cancel spin lock, never cancelled
  LIST_ENTRY forever;
};

// Set by driverEntry and cleared again by unloadDriver or by a failed symbolic link. ext() reads
// through it, so the test-facing calls need the driver loaded.
PDEVICE_OBJECT device = nullptr;
std::atomic<bool> holdingCreates{false};
std::atomic<bool> keepingControls{false};
std::atomic<int> createCount{0}, cleanupCount{0}, closeCount{0};
std::string writtenBytes;  // under the cancel spin lock
SERIAL_TIMEOUTS timeouts;  // the serial time-out requests store and return these

Extension* ext() { return static_cast<Extension*>(device->DeviceExtension); }

// Stores the status and byte count before IoCompleteRequest and returns the status, so a dispatch
// path can end with a single return complete(...).
NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Entered with the cancel spin lock held, as the I/O manager calls cancel routines. It unlinks the
// request while still holding the lock, releases it at the request's saved CancelIrql and
// completes outside it. takeWaiting leaves a request whose routine is already taken on the list,
// so this unlink finds it there.
void NTAPI cancelWaiting(PDEVICE_OBJECT, PIRP irp) {
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  IoReleaseCancelSpinLock(irp->CancelIrql);
  complete(irp, STATUS_CANCELLED, 0);
}

// Checking Cancel under the lock catches a cancel that came before the routine was set. A request
// queued with no cancel routine (a held create) is queued even then. Marking pending, setting the
// routine and linking all happen under one hold of the lock, so a canceller never finds the
// routine without the list entry.
NTSTATUS wait(PIRP irp, LIST_ENTRY* list, PDRIVER_CANCEL cancel) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  if (irp->Cancel && cancel != nullptr) {
    IoReleaseCancelSpinLock(irql);
    return complete(irp, STATUS_CANCELLED, 0);
  }
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, cancel);
  InsertTailList(list, &irp->Tail.Overlay.ListEntry);
  IoReleaseCancelSpinLock(irql);
  return STATUS_PENDING;
}

// Takes the oldest waiting request of the list that is not being cancelled.
PIRP takeWaiting(LIST_ENTRY* list, PFILE_OBJECT file = nullptr) {
  // The caller must hold the cancel spin lock. The file filter lets cleanup take only the closing
  // handle's requests.
  for (PLIST_ENTRY e = list->Flink; e != list; e = e->Flink) {
    PIRP irp = CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
    if (file != nullptr && IoGetCurrentIrpStackLocation(irp)->FileObject != file) continue;
    // A null old routine means the I/O manager has already taken it to cancel the request, so
    // cancelWaiting will unlink it. Held creates never had a routine, so for them null is the
    // normal case and they are taken anyway.
    if (IoSetCancelRoutine(irp, nullptr) == nullptr && list != &ext()->creates) continue;  // its canceller has it
    RemoveEntryList(e);
    return irp;
  }
  return nullptr;
}

NTSTATUS NTAPI dispatchControl(PIRP irp) {
  PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
  ULONG in = s->Parameters.DeviceIoControl.InputBufferLength;
  ULONG out = s->Parameters.DeviceIoControl.OutputBufferLength;
  // With METHOD_BUFFERED the input and output share this one system buffer, so results are written
  // over the input.
  UCHAR* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
  ULONG code = s->Parameters.DeviceIoControl.IoControlCode;
  if (code == testdriver::echoReversed) {
    if (out < in) return complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
    // Reverses in place by swapping the two ends toward the middle: with in = 5, "abcde" swaps
    // positions 0/4 and 1/3 and leaves 2, giving "edcba" and Information 5.
    for (ULONG i = 0; i < in / 2; ++i) {
      UCHAR c = buffer[i];
      buffer[i] = buffer[in - 1 - i];
      buffer[in - 1 - i] = c;
    }
    return complete(irp, STATUS_SUCCESS, in);
  }
  if (code == testdriver::pend) return wait(irp, &ext()->controls, cancelWaiting);
  if (code == testdriver::signalEvent) {
    if (in < 4) return complete(irp, STATUS_INVALID_PARAMETER, 0);
    ULONG value;
    // The handle's value arrives as the first 4 input bytes. The reference checks that it names an
    // event and holds the object while KeSetEvent runs; its status is what the request completes
    // with.
    RtlCopyMemory(&value, buffer, 4);
    PVOID event = nullptr;
    NTSTATUS status = ObReferenceObjectByHandle((HANDLE)(ULONG_PTR)value, SYNCHRONIZE, *ExEventObjectType,
                                                KernelMode, &event, nullptr);
    if (NT_SUCCESS(status)) {
      KeSetEvent(static_cast<PKEVENT>(event), 2, FALSE);
      ObDereferenceObject(event);
    }
    return complete(irp, status, 0);
  }
  if (code == testdriver::completeTwice) {
    // Completes the same request a second time; the verifier test expects the model to stop here.
    complete(irp, STATUS_SUCCESS, 0);
    return complete(irp, STATUS_SUCCESS, 0);
  }
  if (code == testdriver::completeWithCancelRoutine) {
    // Leaves cancelWaiting set while completing; the matching verifier test expects the model to
    // stop on this.
    IoSetCancelRoutine(irp, cancelWaiting);
    return complete(irp, STATUS_SUCCESS, 0);
  }
  if (code == testdriver::returnWithoutCompleting) return STATUS_SUCCESS;
  // Unlike pendForever, this returns STATUS_PENDING without IoMarkIrpPending, the case the
  // matching verifier test expects to be reported.
  if (code == testdriver::pendWithoutMarking) {
    InsertTailList(&ext()->forever, &irp->Tail.Overlay.ListEntry);
    return STATUS_PENDING;
  }
  if (code == testdriver::dpcLockAtPassive) {
    // The dispatch routine runs at IRQL 0, the level named in the verifier test's message for this
    // DPC-level acquire.
    KefAcquireSpinLockAtDpcLevel(&ext()->lockA);
    KefReleaseSpinLockFromDpcLevel(&ext()->lockA);
    return complete(irp, STATUS_SUCCESS, 0);
  }
  if (code == testdriver::releaseAtHighLevel) {
    KIRQL old = KfAcquireSpinLock(&ext()->lockA);
    // KfReleaseSpinLock then runs at IRQL 31, the level the verifier test's message names.
    KfRaiseIrql(HIGH_LEVEL);
    KfReleaseSpinLock(&ext()->lockA, old);
    return complete(irp, STATUS_SUCCESS, 0);
  }
  // Both codes nest lockA and lockB and release them in reverse order; only the order of taking
  // differs. Sending lockAThenB and then lockBThenA gives the model two opposite orders for the
  // same pair.
  if (code == testdriver::lockAThenB || code == testdriver::lockBThenA) {
    bool aFirst = code == testdriver::lockAThenB;
    KIRQL old = KfAcquireSpinLock(aFirst ? &ext()->lockA : &ext()->lockB);
    KefAcquireSpinLockAtDpcLevel(aFirst ? &ext()->lockB : &ext()->lockA);
    KefReleaseSpinLockFromDpcLevel(aFirst ? &ext()->lockB : &ext()->lockA);
    KfReleaseSpinLock(aFirst ? &ext()->lockA : &ext()->lockB, old);
    return complete(irp, STATUS_SUCCESS, 0);
  }
  if (code == testdriver::pendForever) {
    IoMarkIrpPending(irp);
    InsertTailList(&ext()->forever, &irp->Tail.Overlay.ListEntry);
    return STATUS_PENDING;
  }
  // Reports one byte more than the caller's output length: with the verifier's 4-byte buffer,
  // Information is 5.
  if (code == testdriver::completeTooLong) return complete(irp, STATUS_SUCCESS, out + 1);
  if (code == IOCTL_SERIAL_SET_TIMEOUTS) {
    // Stored in the file-level timeouts, so every handle and any later GET see the last SET.
    if (in < sizeof timeouts) return complete(irp, STATUS_INVALID_PARAMETER, 0);
    RtlCopyMemory(&timeouts, buffer, sizeof timeouts);
    return complete(irp, STATUS_SUCCESS, 0);
  }
  if (code == IOCTL_SERIAL_GET_TIMEOUTS) {
    if (out < sizeof timeouts) return complete(irp, STATUS_INVALID_PARAMETER, 0);
    RtlCopyMemory(buffer, &timeouts, sizeof timeouts);
    return complete(irp, STATUS_SUCCESS, sizeof timeouts);
  }
  return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

NTSTATUS NTAPI dispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
  switch (s->MajorFunction) {
    case IRP_MJ_CREATE:
      ++createCount;
      // While holdingCreates is on, the create waits with no cancel routine until
      // completeHeldCreate; createCount counts it either way.
      if (holdingCreates) return wait(irp, &ext()->creates, nullptr);
      return complete(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_CLOSE:
      ++closeCount;
      return complete(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_READ:
      return wait(irp, &ext()->reads, cancelWaiting);
    case IRP_MJ_WRITE: {
      KIRQL irql;
      IoAcquireCancelSpinLock(&irql);
      // Appended under the cancel spin lock because written() copies it under the same lock. With
      // DO_BUFFERED_IO the data is in the system buffer.
      writtenBytes.append(static_cast<const char*>(irp->AssociatedIrp.SystemBuffer), s->Parameters.Write.Length);
      IoReleaseCancelSpinLock(irql);
      return complete(irp, STATUS_SUCCESS, s->Parameters.Write.Length);
    }
    case IRP_MJ_DEVICE_CONTROL:
      return dispatchControl(irp);
    case IRP_MJ_CLEANUP: {
      ++cleanupCount;
      // The handle's waiting requests end with it.
      LIST_ENTRY cancelled;
      InitializeListHead(&cancelled);
      KIRQL irql;
      IoAcquireCancelSpinLock(&irql);
      // Collects under the lock but completes only after releasing it, the same order
      // cancelWaiting keeps. With keepingControls on, control requests stay queued past cleanup.
      for (LIST_ENTRY* list : {&ext()->reads, &ext()->controls}) {
        if (list == &ext()->controls && keepingControls) continue;
        // Only requests of this FileObject are taken; those already being cancelled are left to
        // cancelWaiting.
        while (PIRP waiting = takeWaiting(list, s->FileObject)) {
          InsertTailList(&cancelled, &waiting->Tail.Overlay.ListEntry);
        }
      }
      IoReleaseCancelSpinLock(irql);
      while (!IsListEmpty(&cancelled)) {
        complete(CONTAINING_RECORD(RemoveHeadList(&cancelled), IRP, Tail.Overlay.ListEntry), STATUS_CANCELLED, 0);
      }
      return complete(irp, STATUS_SUCCESS, 0);
    }
    default:
      return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
}

void NTAPI unloadDriver(PDRIVER_OBJECT) {
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, L"\\DosDevices\\MODELTEST0");
  IoDeleteSymbolicLink(&link);
  IoDeleteDevice(device);
  device = nullptr;
}

NTSTATUS NTAPI driverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->DriverUnload = unloadDriver;
  // Every listed major function goes through the one dispatch routine, which switches on
  // MajorFunction.
  for (int major : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_READ, IRP_MJ_WRITE, IRP_MJ_DEVICE_CONTROL, IRP_MJ_CLEANUP}) {
    driver->MajorFunction[major] = dispatch;
  }
  UNICODE_STRING name, link;
  RtlInitUnicodeString(&name, L"\\Device\\ModelTest0");
  RtlInitUnicodeString(&link, L"\\DosDevices\\MODELTEST0");
  NTSTATUS status = IoCreateDevice(driver, sizeof(Extension), &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  // Buffered I/O is what makes AssociatedIrp.SystemBuffer hold the data for the read and write
  // paths here.
  device->Flags |= DO_BUFFERED_IO;
  KeInitializeSpinLock(&ext()->lockA);
  KeInitializeSpinLock(&ext()->lockB);
  InitializeListHead(&ext()->reads);
  InitializeListHead(&ext()->controls);
  InitializeListHead(&ext()->creates);
  InitializeListHead(&ext()->forever);
  status = IoCreateSymbolicLink(&link, &name);
  // On failure the device is deleted again and device goes back to null, so a failed load leaves
  // no device behind.
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    device = nullptr;
  }
  return status;
}

// Walks the list under the cancel spin lock, so the count cannot see a list half-changed by wait,
// takeWaiting or cancelWaiting.
size_t countUnderCancelLock(LIST_ENTRY* list) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  size_t n = 0;
  for (PLIST_ENTRY e = list->Flink; e != list; e = e->Flink) ++n;
  IoReleaseCancelSpinLock(irql);
  return n;
}

}  // namespace

namespace testdriver {

NTSTATUS load() {
  // The counters and switches return to their starting state before each load, so a test sees only
  // its own requests.
  createCount = cleanupCount = closeCount = 0;
  holdingCreates = false;
  keepingControls = false;
  writtenBytes.clear();
  return kmodel::loadDriver("modeltest", driverEntry);
}

void unload() { kmodel::unloadDriver("modeltest"); }

void holdCreates(bool hold) { holdingCreates = hold; }
size_t heldCreates() { return countUnderCancelLock(&ext()->creates); }

void completeHeldCreate(NTSTATUS status) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  // Takes the oldest held create and does nothing when none is held; completion happens outside
  // the lock.
  PIRP irp = takeWaiting(&ext()->creates);
  IoReleaseCancelSpinLock(irql);
  if (irp != nullptr) complete(irp, status, 0);
}

size_t pendingReads() { return countUnderCancelLock(&ext()->reads); }

void completeRead(const std::string& data) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  PIRP irp = takeWaiting(&ext()->reads);
  IoReleaseCancelSpinLock(irql);
  if (irp == nullptr) return;
  // Copies at most the read's length: "hello" into a 3-byte read copies "hel" and completes with
  // Information 3. With no waiting read, the data is dropped.
  ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length;
  ULONG n = data.size() < length ? (ULONG)data.size() : length;
  RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, data.data(), n);
  complete(irp, STATUS_SUCCESS, n);
}

void completeControls() {
  // Takes and completes one request per pass, taking the lock anew each time, until takeWaiting
  // finds none left to take.
  for (;;) {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    PIRP irp = takeWaiting(&ext()->controls);
    IoReleaseCancelSpinLock(irql);
    if (irp == nullptr) return;
    complete(irp, STATUS_SUCCESS, 0);
  }
}

size_t pendingControls() { return countUnderCancelLock(&ext()->controls); }

std::string written() {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  std::string copy = writtenBytes;
  IoReleaseCancelSpinLock(irql);
  return copy;
}

int creates() { return createCount; }
int cleanups() { return cleanupCount; }
int closes() { return closeCount; }

void keepControlsAtCleanup(bool keep) { keepingControls = keep; }

}  // namespace testdriver
