// The trace block: a fixed-layout record in each device's state, stamped as
// the routines pass, for reading in a memory dump. It is written without a
// lock; each byte is stored on its own so that concurrent writers only ever
// mix whole entries.
#include "framework.h"

namespace {

void putByte(DeviceState* state, ULONG position, UCHAR value) {
  __atomic_store_n(&state->traceBlock[position], value, __ATOMIC_RELAXED);
}

bool fits(ULONG position) { return position + 4 <= flavour::traceBlockSize; }

// Stamps of both devices count in the service device's state.
DeviceState* stampKeeper(DeviceState* state) {
  if (state->isServiceDevice || state->partner == nullptr) return state;
  return state->partner;
}

}  // namespace

void traceSignature(DeviceState* state, const char* signature) {
  ULONG i = 0;
  for (; signature[i] != '\0' && i + 1 < flavour::traceBlockSize; ++i) putByte(state, i, (UCHAR)signature[i]);
  putByte(state, i, 0);
}

void traceStamp(DeviceState* state, ULONG position) {
  if (!fits(position)) return;
  DeviceState* keeper = stampKeeper(state);
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  ULONG low = __atomic_load_n(&keeper->traceTime.LowPart, __ATOMIC_RELAXED);
  LONG high = __atomic_load_n(&keeper->traceTime.HighPart, __ATOMIC_RELAXED);
  ULONG value = now.LowPart;
  if (low == now.LowPart && high == now.HighPart) {
    ULONG count = __atomic_load_n(&keeper->traceCount, __ATOMIC_RELAXED) + 1;
    __atomic_store_n(&keeper->traceCount, count, __ATOMIC_RELAXED);
    value += count;
  } else {
    __atomic_store_n(&keeper->traceTime.LowPart, now.LowPart, __ATOMIC_RELAXED);
    __atomic_store_n(&keeper->traceTime.HighPart, now.HighPart, __ATOMIC_RELAXED);
    __atomic_store_n(&keeper->traceCount, 0u, __ATOMIC_RELAXED);
  }
  // Most significant byte first.
  for (ULONG i = 0; i < 4; ++i) putByte(state, position + i, (UCHAR)(value >> (24 - 8 * i)));
}

void traceStep(DeviceState* state, ULONG position, ULONG value) {
  if (!fits(position)) return;
  for (ULONG i = 0; i < 4; ++i) putByte(state, position + i, (UCHAR)(value >> (8 * i)));
}
