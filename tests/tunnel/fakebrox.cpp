// The stand-in for the LON driver (kernel side). Waiting reads are kept on a
// list under the cancel spin lock, which guards all of its state.
#include "contract.h"
#include "fakebrox.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "model/kmodel.h"
#include "ntkernel.h"

namespace {

PDEVICE_OBJECT device = nullptr;
LIST_ENTRY reads;                      // under the cancel spin lock
std::deque<std::string> messages;      // under the cancel spin lock
std::vector<std::string> written;      // under the cancel spin lock
bool applicationGone = false;          // under the cancel spin lock
PKEVENT openEvent = nullptr;           // under the cancel spin lock
std::atomic<int> opened{-1};
std::atomic<int> writeClosed{0};

NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

void NTAPI cancelRead(PDEVICE_OBJECT, PIRP irp) {
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  IoReleaseCancelSpinLock(irp->CancelIrql);
  complete(irp, STATUS_CANCELLED, 0);
}

// Under the cancel spin lock: the oldest waiting read its canceller has not taken.
PIRP takeRead() {
  for (PLIST_ENTRY e = reads.Flink; e != &reads; e = e->Flink) {
    PIRP irp = CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
    if (IoSetCancelRoutine(irp, nullptr) == nullptr) continue;
    RemoveEntryList(e);
    return irp;
  }
  return nullptr;
}

// Under the cancel spin lock: moves up to the read's length of the oldest
// message into it; the answer is the count.
ULONG fill(PIRP irp) {
  ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length;
  std::string& message = messages.front();
  ULONG n = message.size() < length ? (ULONG)message.size() : length;
  RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, message.data(), n);
  message.erase(0, n);
  if (message.empty()) messages.pop_front();
  return n;
}

NTSTATUS read(PIRP irp) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  if (applicationGone) {
    IoReleaseCancelSpinLock(irql);
    return complete(irp, STATUS_CANCELLED, 0);
  }
  // Reads are served in the order they came: an older one still waiting
  // takes the bytes first (applicationWrites hands them on).
  if (!messages.empty() && IsListEmpty(&reads)) {
    ULONG n = fill(irp);
    IoReleaseCancelSpinLock(irql);
    return complete(irp, STATUS_SUCCESS, n);
  }
  if (irp->Cancel) {
    IoReleaseCancelSpinLock(irql);
    return complete(irp, STATUS_CANCELLED, 0);
  }
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, cancelRead);
  InsertTailList(&reads, &irp->Tail.Overlay.ListEntry);
  IoReleaseCancelSpinLock(irql);
  return STATUS_PENDING;
}

NTSTATUS control(PIRP irp) {
  PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
  ULONG in = s->Parameters.DeviceIoControl.InputBufferLength;
  ULONG value = 0;
  if (in >= 4) RtlCopyMemory(&value, irp->AssociatedIrp.SystemBuffer, 4);
  switch (s->Parameters.DeviceIoControl.IoControlCode) {
    case contract::WriteHandle: {
      PVOID event = nullptr;
      NTSTATUS status = ObReferenceObjectByHandle((HANDLE)(ULONG_PTR)value, SYNCHRONIZE, *ExEventObjectType,
                                                  KernelMode, &event, nullptr);
      if (!NT_SUCCESS(status)) return complete(irp, status, 0);
      KIRQL irql;
      IoAcquireCancelSpinLock(&irql);
      PKEVENT previous = openEvent;
      openEvent = static_cast<PKEVENT>(event);
      IoReleaseCancelSpinLock(irql);
      if (previous != nullptr) ObDereferenceObject(previous);
      return complete(irp, STATUS_SUCCESS, 0);
    }
    case contract::WriteOpened:
      opened = (int)value;
      return complete(irp, STATUS_SUCCESS, 0);
    case contract::WriteClosed:
      ++writeClosed;
      return complete(irp, STATUS_SUCCESS, 0);
    default:
      return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
}

NTSTATUS NTAPI dispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
  switch (s->MajorFunction) {
    case IRP_MJ_READ:
      return read(irp);
    case IRP_MJ_WRITE: {
      KIRQL irql;
      IoAcquireCancelSpinLock(&irql);
      written.emplace_back(static_cast<const char*>(irp->AssociatedIrp.SystemBuffer), s->Parameters.Write.Length);
      IoReleaseCancelSpinLock(irql);
      return complete(irp, STATUS_SUCCESS, s->Parameters.Write.Length);
    }
    case IRP_MJ_DEVICE_CONTROL:
      return control(irp);
    case IRP_MJ_CLEANUP: {
      KIRQL irql;
      IoAcquireCancelSpinLock(&irql);
      PIRP waiting = takeRead();
      IoReleaseCancelSpinLock(irql);
      if (waiting != nullptr) complete(waiting, STATUS_CANCELLED, 0);
      return complete(irp, STATUS_SUCCESS, 0);
    }
    default:
      return complete(irp, STATUS_SUCCESS, 0);
  }
}

void NTAPI unloadDriver(PDRIVER_OBJECT) {
  if (openEvent != nullptr) ObDereferenceObject(openEvent);
  openEvent = nullptr;
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, L"\\DosDevices\\BROX0");
  IoDeleteSymbolicLink(&link);
  IoDeleteDevice(device);
  device = nullptr;
}

NTSTATUS NTAPI driverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->DriverUnload = unloadDriver;
  for (int major : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_READ, IRP_MJ_WRITE, IRP_MJ_DEVICE_CONTROL, IRP_MJ_CLEANUP}) {
    driver->MajorFunction[major] = dispatch;
  }
  UNICODE_STRING name, link;
  RtlInitUnicodeString(&name, L"\\Device\\Brox0");
  RtlInitUnicodeString(&link, L"\\DosDevices\\BROX0");
  NTSTATUS status = IoCreateDevice(driver, 0, &name, 0x8000, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  device->Flags |= DO_BUFFERED_IO;
  status = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    device = nullptr;
  }
  return status;
}

}  // namespace

namespace fakebrox {

NTSTATUS load() {
  InitializeListHead(&reads);
  messages.clear();
  written.clear();
  applicationGone = false;
  openEvent = nullptr;
  opened = -1;
  writeClosed = 0;
  return kmodel::loadDriver("brox", driverEntry);
}

int applicationOpens(int timeoutMs) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  applicationGone = false;
  PKEVENT event = openEvent;
  IoReleaseCancelSpinLock(irql);
  opened = -1;
  if (event == nullptr) return -1;
  KeSetEvent(event, 0, FALSE);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (opened < 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return opened;
}

// The message goes into the waiting reads, oldest first, as many as it
// needs; what is left waits for the next read.
void applicationWrites(const std::string& message) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  messages.push_back(message);
  for (;;) {
    PIRP irp = messages.empty() ? nullptr : takeRead();
    if (irp == nullptr) break;
    ULONG n = fill(irp);
    IoReleaseCancelSpinLock(irql);
    complete(irp, STATUS_SUCCESS, n);
    IoAcquireCancelSpinLock(&irql);
  }
  IoReleaseCancelSpinLock(irql);
}

void applicationCloses() {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  applicationGone = true;
  messages.clear();
  PIRP irp = takeRead();
  IoReleaseCancelSpinLock(irql);
  if (irp != nullptr) complete(irp, STATUS_CANCELLED, 0);
}

std::vector<std::string> serviceWrites() {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  std::vector<std::string> copy = written;
  IoReleaseCancelSpinLock(irql);
  return copy;
}

bool waitForServiceWrites(size_t count, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (serviceWrites().size() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int writeClosedCount() { return writeClosed; }

}  // namespace fakebrox
