// Key paths below HKEY_LOCAL_MACHINE, opened one component at a time.
#pragma once

#include "win32api.h"

// For reading (with the right to set values too); none when any component
// cannot be opened. The caller closes the key.
HKEY openKeyPath(HKEY root, const char* const* components, int count);
// For writing, creating missing components; none on any failure.
HKEY createKeyPath(HKEY root, const char* const* components, int count);
