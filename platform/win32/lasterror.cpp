// Thread-wide last-error value shared by the Win32 and socket functions.
#include "model/basetypes.h"

namespace {
thread_local DWORD lastError = 0;
}

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD error) { lastError = error; }
