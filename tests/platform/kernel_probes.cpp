/*
 * Calls kernel routines of the model directly and hands back what each returned, so tests can
 * compare whole sequences of answers. Narrow test strings become NUL-terminated wide arrays
 * through wide, and counted strings come back through narrow. The timer probes share one static
 * timer, one DPC and a pair of atomics: armTimer initializes and sets them, and rearmTimer and
 * cancelTimer act on the same objects, so they come after it. The DPC routine records when and how
 * often it ran. Each registry probe builds a one-entry query table whose zeroed second entry ends
 * it.
 */
#include "kernel_probes.h"

#include <atomic>
#include <vector>

#include "model/kmodel.h"
#include "ntkernel.h"

namespace {

// Static, so the timer and DPC outlive armTimer and stay reachable by rearmTimer and cancelTimer
// while they are queued.
KTIMER probeTimer;
KDPC probeDpc;
// Written by the DPC routine and read by the test thread, which need not be the same thread, hence
// atomics.
std::atomic<int> fired{0};
std::atomic<int64_t> firedAt{0};

void NTAPI probeRoutine(PKDPC, PVOID, PVOID, PVOID) {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  // The time is stored before the count is raised, so a reader that sees fired nonzero also sees
  // the time of that firing.
  firedAt = now.QuadPart;
  ++fired;
}

// Zero-extends each byte into one code unit, so only values 0 to 255 arrive, and adds the
// terminator the kernel routines here are handed.
std::vector<WCHAR> wide(const char* text) {
  std::vector<WCHAR> out;
  for (const char* p = text; *p != '\0'; ++p) out.push_back((WCHAR)(unsigned char)*p);
  out.push_back(L'\0');
  return out;
}

// Reads Length bytes rather than stopping at a terminator, so counted strings without one work. An
// empty string with a null buffer gives "" because the loop never runs. Each code unit is cut to
// its low byte.
std::string narrow(const UNICODE_STRING& s) {
  std::string out;
  for (USHORT i = 0; i < s.Length / sizeof(WCHAR); ++i) out.push_back((char)s.Buffer[i]);
  return out;
}

}  // namespace

namespace probes {

std::vector<int> deviceQueue() {
  std::vector<int> seen;
  KDEVICE_QUEUE queue;
  KDEVICE_QUEUE_ENTRY entries[4];
  for (auto& e : entries) e.Inserted = FALSE;
  KeInitializeDeviceQueue(&queue);
  // The device queue routines are used at DISPATCH_LEVEL, as the kernel requires; the old level is
  // restored before returning.
  KIRQL old = KfRaiseIrql(DISPATCH_LEVEL);
  // On an idle queue the insert is refused (0) and only marks the queue busy, so the next answer
  // is 1; entries 1 to 3 are then queued.
  seen.push_back(KeInsertDeviceQueue(&queue, &entries[0]));
  seen.push_back(queue.Busy);
  for (int i = 1; i < 4; ++i) seen.push_back(KeInsertDeviceQueue(&queue, &entries[i]));
  seen.push_back(KeRemoveEntryDeviceQueue(&queue, &entries[2]));
  // The second removal of entry 2 finds it no longer queued and answers 0.
  seen.push_back(KeRemoveEntryDeviceQueue(&queue, &entries[2]));
  for (int i = 0; i < 3; ++i) {
    PKDEVICE_QUEUE_ENTRY e = KeRemoveDeviceQueue(&queue);
    // Entries are reported by index through pointer difference, and -1 for an empty queue. With 1
    // and 3 left this yields 1, 3, -1, and the empty removal clears Busy.
    seen.push_back(e == nullptr ? -1 : (int)(e - entries));
  }
  seen.push_back(queue.Busy);
  KfLowerIrql(old);
  return seen;
}

void armTimer(uint64_t milliseconds) {
  // Only the count is reset; firedAt keeps the time of any earlier firing.
  fired = 0;
  KeInitializeTimer(&probeTimer);
  KeInitializeDpc(&probeDpc, probeRoutine, nullptr);
  LARGE_INTEGER due;
  // A negative due time is relative, in 100-nanosecond units: 500 ms becomes -5,000,000.
  due.QuadPart = -(LONGLONG)(milliseconds * 10000);
  KeSetTimer(&probeTimer, due, &probeDpc);
}

// True only when the timer was still set; a DPC already queued by its expiry is not removed.
bool cancelTimer() { return KeCancelTimer(&probeTimer) != FALSE; }
// Does not reinitialize, so KeSetTimer acts on a timer that may still be set and replaces its due
// time.
void rearmTimer(uint64_t milliseconds) {
  LARGE_INTEGER due;
  due.QuadPart = -(LONGLONG)(milliseconds * 10000);
  KeSetTimer(&probeTimer, due, &probeDpc);
}

int timerFired() { return fired; }
int64_t timerFiredAt() { return firedAt; }

NTSTATUS queryString(const char* key, const char* name, const char* defaultText, bool required, std::string* value) {
  std::vector<WCHAR> path = wide(key), valueName = wide(name);
  std::vector<WCHAR> fallback = wide(defaultText != nullptr ? defaultText : "");
  // A null buffer makes RtlQueryRegistryValues allocate one for the string, which
  // RtlFreeUnicodeString releases after the narrow copy.
  UNICODE_STRING result = {0, 0, nullptr};
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  // With REQUIRED, a missing value fails with STATUS_OBJECT_NAME_NOT_FOUND. Without it and without
  // a default, the call succeeds and result stays empty.
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | (required ? RTL_QUERY_REGISTRY_REQUIRED : 0);
  table[0].Name = valueName.data();
  table[0].EntryContext = &result;
  // REG_NONE means no default. REG_SZ with DefaultLength zero takes its length from the terminated
  // fallback, which lives until the query returns.
  table[0].DefaultType = defaultText != nullptr ? REG_SZ : REG_NONE;
  table[0].DefaultData = defaultText != nullptr ? fallback.data() : nullptr;
  // The result is narrowed even after a failure, when it is still empty.
  NTSTATUS status = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, path.data(), table, nullptr, nullptr);
  *value = narrow(result);
  RtlFreeUnicodeString(&result);
  return status;
}

NTSTATUS queryDword(const char* key, const char* name, const ULONG* defaultValue, ULONG* value) {
  std::vector<WCHAR> path = wide(key), valueName = wide(name);
  ULONG fallback = defaultValue != nullptr ? *defaultValue : 0;
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
  table[0].Name = valueName.data();
  // For REG_DWORD a direct query writes the ULONG straight into value.
  table[0].EntryContext = value;
  table[0].DefaultType = defaultValue != nullptr ? REG_DWORD : REG_NONE;
  // DefaultData always points at the local; while DefaultType is REG_NONE it is ignored.
  table[0].DefaultData = &fallback;
  table[0].DefaultLength = sizeof fallback;
  return RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, path.data(), table, nullptr, nullptr);
}

NTSTATUS queryStringInto(const char* key, const char* name, size_t capacity, std::string* value) {
  std::vector<WCHAR> path = wide(key), valueName = wide(name), buffer(capacity);
  // The caller's buffer must hold the text and its terminator: "COM7" needs 5 characters, so
  // capacity 4 (8 bytes) gives STATUS_BUFFER_TOO_SMALL.
  UNICODE_STRING result = {0, (USHORT)(capacity * sizeof(WCHAR)), buffer.data()};
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED;
  table[0].Name = valueName.data();
  table[0].EntryContext = &result;
  NTSTATUS status = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, path.data(), table, nullptr, nullptr);
  *value = narrow(result);
  return status;
}

NTSTATUS writeDeviceMapString(const char* key, const char* name, const char* text) {
  std::vector<WCHAR> path = wide(key), valueName = wide(name), data = wide(text);
  // The key is created first, and its failure is returned without writing.
  NTSTATUS status = RtlCreateRegistryKey(RTL_REGISTRY_DEVICEMAP, path.data());
  if (!NT_SUCCESS(status)) return status;
  // The length counts the terminator: "COM7" is 5 code units, 10 bytes.
  return RtlWriteRegistryValue(RTL_REGISTRY_DEVICEMAP, path.data(), valueName.data(), REG_SZ, data.data(),
                               (ULONG)(data.size() * sizeof(WCHAR)));
}

NTSTATUS deleteDeviceMapValue(const char* key, const char* name) {
  std::vector<WCHAR> path = wide(key), valueName = wide(name);
  return RtlDeleteRegistryValue(RTL_REGISTRY_DEVICEMAP, path.data(), valueName.data());
}

std::vector<bool> poolAllocations(int skip, int count) {
  // Sets the model's fault injection before the three allocations; with skip 1 and count 1 the
  // answers are true, false, true.
  kmodel::failPoolAllocations(skip, count);
  std::vector<bool> succeeded;
  for (int i = 0; i < 3; ++i) {
    PVOID block = ExAllocatePoolWithTag(NonPagedPool, 16, 0x74736554u);
    succeeded.push_back(block != nullptr);
    // Each block is freed at once with the same tag, so no allocation stays outstanding after the
    // probe.
    if (block != nullptr) ExFreePoolWithTag(block, 0x74736554u);
  }
  return succeeded;
}

NTSTATUS append(const char* first, const char* second, size_t capacity, std::string* result) {
  std::vector<WCHAR> buffer(capacity), tail = wide(second);
  // MaximumLength is capacity*2 bytes and Length starts at zero. The target is never terminated,
  // so narrow reads it by Length.
  UNICODE_STRING target = {0, (USHORT)(capacity * sizeof(WCHAR)), buffer.data()};
  UNICODE_STRING head;
  std::vector<WCHAR> headText = wide(first);
  RtlInitUnicodeString(&head, headText.data());
  // Copies as much of the head as fits.
  RtlCopyUnicodeString(&target, &head);
  UNICODE_STRING more;
  RtlInitUnicodeString(&more, tail.data());
  // "\Device\" is 8 characters and "COM7" is 4, so the joined string needs 24 bytes: capacity 20
  // (40 bytes) succeeds, while capacity 11 (22 bytes) fails with STATUS_BUFFER_TOO_SMALL and
  // leaves just the head.
  NTSTATUS status = RtlAppendUnicodeStringToString(&target, &more);
  *result = narrow(target);
  return status;
}

}  // namespace probes
