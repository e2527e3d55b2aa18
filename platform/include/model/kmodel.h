// Control of the kernel model, for programs that load drivers on Linux and
// for tests: boot and tear-down, driver loading, the manual clock, DPC
// control and fault injection. Needs none of the kernel types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "basetypes.h"

struct _DRIVER_OBJECT;
struct _UNICODE_STRING;

namespace kmodel {

typedef NTSTATUS (*DriverEntryRoutine)(_DRIVER_OBJECT* driver, _UNICODE_STRING* registryPath);

struct BootOptions {
  // Time stands still until advanceClock(); timers due by then fire.
  bool manualClock = false;
  // DPCs run on this many threads, as on a machine with this many
  // processors: DPCs queued together (two timers due at once) run at the
  // same time. At least 1.
  unsigned processors = 2;
  // Pauses, in microseconds, in the delivery of an overlapped request's
  // completion, as a busy processor may take them: after its status is
  // stored and after its event is signalled; tests set it to widen those
  // windows. 0: none.
  unsigned deliveryPauseUs = 0;
};

// Starts the model: the DPC threads, the I/O manager's worker and, with the
// real clock, the timer thread. A second boot without shutdown is a fault.
MODEL_API void boot(const BootOptions& options = BootOptions());

// Unloads the drivers still loaded, checks that no request, open file or pool
// allocation is left (each is a fault, reported and aborted), and stops the
// model's threads. boot() may follow again.
MODEL_API void shutdown();

MODEL_API bool booted();

// Loads a driver linked into the program: calls entry with the driver's
// service key "\Registry\Machine\System\CurrentControlSet\Services\<service>".
MODEL_API NTSTATUS loadDriver(const char* service, DriverEntryRoutine entry);

// Loads a driver the way the system does: from the ImagePath value of its
// service key (HKLM\System\CurrentControlSet\Services\<service>), a shared
// library that exports DriverEntry; without ImagePath, the default image
// lib<service>.so in the running program's directory.
MODEL_API NTSTATUS loadDriverFromServiceKey(const char* service);

// Calls the driver's unload routine; its devices must all be gone after it.
MODEL_API void unloadDriver(const char* service);

// The manual clock (boot with manualClock): moves time forward; every timer
// due on the way expires at its due time and its DPC runs before the clock
// moves on. Returns when all DPCs have run.
MODEL_API void advanceClock(uint64_t milliseconds);
MODEL_API void advanceClock100ns(uint64_t units);
// System time in 100-ns units since 1601, as KeQuerySystemTime gives it.
MODEL_API int64_t systemTime();

// Holds queued DPCs back (true) so that a test can change state between a
// timer's expiry and its DPC; runQueuedDpcs() runs those queued so far.
MODEL_API void holdDpcs(bool hold);
MODEL_API void runQueuedDpcs();
// Waits until no DPC is queued or running.
MODEL_API void waitForDpcs();

// Pool fault injection: the next `count` allocations after `skip` successful
// ones fail.
MODEL_API void failPoolAllocations(int skip, int count);
MODEL_API size_t outstandingPoolAllocations();

// Names in the object namespace, for tests: devices ("\Device\COM7") and
// symbolic links ("\DosDevices\COM7", with the target they name).
MODEL_API bool deviceExists(const char* name);
MODEL_API bool symbolicLinkTarget(const char* link, std::string* target);
MODEL_API std::vector<std::string> deviceNames();

// A test's look at the moment a request is completed: called in the thread
// that completes it (the driver's), right after IoCompleteRequest has taken
// it, with its major function. The hook may read the driver's state, or
// hold the completing thread up there, as a preemption would. None removes
// it; set it only while no request is in flight.
typedef void (*CompletionHook)(int majorFunction, void* context);
MODEL_API void setCompletionHook(CompletionHook hook, void* context);

// Requests that have been issued and not yet completed.
MODEL_API size_t outstandingRequests();
// Whether a request (an IRP's address) is issued and not yet completed;
// safe to ask about one that is long gone.
MODEL_API bool requestPending(const void* request);
// References held on the object of a handle (the handle's own included).
MODEL_API long handleReferences(HANDLE handle);

// Sends IRP_MJ_QUERY_INFORMATION or IRP_MJ_SET_INFORMATION for an open
// handle (Win32 has no plain call that a device answers with these).
MODEL_API NTSTATUS queryInformation(HANDLE file, int informationClass, void* buffer, ULONG length,
                                    ULONG_PTR* information);
MODEL_API NTSTATUS setInformation(HANDLE file, int informationClass, const void* buffer, ULONG length);

}  // namespace kmodel
