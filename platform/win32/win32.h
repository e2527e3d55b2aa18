// Pieces of the Win32 side of the model shared by its source files.
#pragma once

#include "core/objects.h"
#include "model/windows.h"

namespace model {

// Sets the last error and answers FALSE.
inline BOOL failWith(DWORD error) {
  SetLastError(error);
  return FALSE;
}

ObjectHeader* referenceEvent(HANDLE handle);
bool threadExited(ObjectHeader* thread);  // under the dispatcher lock
// A thread may not block in a wait while it holds a spin lock or runs at
// raised IRQL (a driver calling back into user mode would).
void requireWaitAllowed(const char* what);

}  // namespace model
