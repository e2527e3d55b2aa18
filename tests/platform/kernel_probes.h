// Kernel routines exercised directly (kernel side), answering what they saw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/basetypes.h"

namespace probes {

// Inserts four entries, removes one by entry and drains the queue; the
// answers of every call and the busy flag along the way.
std::vector<int> deviceQueue();

// A one-shot timer with a DPC in static memory.
void armTimer(uint64_t milliseconds);
// KeSetTimer again on the armed timer: it moves to the new due time.
void rearmTimer(uint64_t milliseconds);
bool cancelTimer();
int timerFired();
int64_t timerFiredAt();

// RtlQueryRegistryValues with RTL_QUERY_REGISTRY_DIRECT on an absolute path.
NTSTATUS queryString(const char* key, const char* name, const char* defaultText, bool required, std::string* value);
NTSTATUS queryDword(const char* key, const char* name, const ULONG* defaultValue, ULONG* value);
// Into a caller-supplied buffer of `capacity` characters.
NTSTATUS queryStringInto(const char* key, const char* name, size_t capacity, std::string* value);
// The device map: RtlCreateRegistryKey, RtlWriteRegistryValue (REG_SZ with
// its NUL), RtlDeleteRegistryValue.
NTSTATUS writeDeviceMapString(const char* key, const char* name, const char* text);
NTSTATUS deleteDeviceMapValue(const char* key, const char* name);

// Allocations with fault injection; which of three succeeded.
std::vector<bool> poolAllocations(int skip, int count);

// RtlAppendUnicodeStringToString into a buffer of `capacity` characters.
NTSTATUS append(const char* first, const char* second, size_t capacity, std::string* result);

}  // namespace probes
