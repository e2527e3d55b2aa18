// Pieces of the kernel model that its source files share.
#pragma once

#include <cstddef>
#include <string>

#include "model/ntddk.h"

namespace model {

// --- spin locks (irql.cpp) ---
bool holdsSpinLocks();
bool holdsCancelSpinLock();
// Faults unless the thread is at PASSIVE_LEVEL holding no spin lock.
void requirePassiveWithoutLocks(const char* where);
// Faults when a spin lock inside [begin, begin + size) is held, and forgets
// the lock-order history of the locks in that memory.
void releaseLockMemory(const void* begin, size_t size, const char* what);

// --- timers and DPCs (timers.cpp) ---
int64_t currentSystemTime();
// Faults when a set timer or a queued DPC lies in the memory.
void requireNoTimersIn(const void* begin, size_t size, const char* what);
void startClock(bool manual, unsigned processors);
void stopClock();
void requireNoTimersLeft();

// --- pool (pool.cpp) ---
std::string describePoolBlock(const void* address);
void requireNoPoolLeft();

// --- I/O manager (iomgr.cpp) ---
// A human-readable place for an address: a device extension, a pool block.
std::string describeAddress(const void* address);
void startIoManager(unsigned deliveryPauseUs);
void stopIoManager();

// --- names ---
std::string narrow(const WCHAR* text, size_t length);
std::string narrow(PCUNICODE_STRING text);
std::u16string widen(const std::string& text);
size_t wideLength(const WCHAR* text);
// Object-manager names compare without regard to case.
std::string foldCase(const std::string& name);

}  // namespace model
