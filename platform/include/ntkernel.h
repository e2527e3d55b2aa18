// NT kernel interfaces for driver code: the real DDK headers in the Windows
// build, our model of the same subset in the Linux build. Driver code
// includes this header and never a platform header directly.
#pragma once

#if defined(_WIN32)
// The DDK headers clash with the compiler's on two intrinsics in C++.
#  include <intrin.h>
#  define InterlockedBitTestAndSet InterlockedBitTestAndSet_wdm
#  define InterlockedBitTestAndReset InterlockedBitTestAndReset_wdm
#  include <ntddk.h>
#  include <ntddser.h>
#  undef InterlockedBitTestAndSet
#  undef InterlockedBitTestAndReset
// The DPC-level spin-lock routines by their stdcall exports, which every
// x86 kernel has (Wine implements only these, not the fastcall Kef forms).
#  undef KeAcquireSpinLockAtDpcLevel
#  undef KeReleaseSpinLockFromDpcLevel
extern "C" NTKERNELAPI VOID NTAPI KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
extern "C" NTKERNELAPI VOID NTAPI KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);
// Newer than these headers; older systems ignore the flag.
#  ifndef RTL_QUERY_REGISTRY_TYPECHECK
#    define RTL_QUERY_REGISTRY_TYPECHECK 0x00000100
#    define RTL_QUERY_REGISTRY_TYPECHECK_SHIFT 24
#  endif
#  define DRIVER_EXPORT extern "C"
#else
#  include "model/ntddk.h"
#  include "model/ntddser.h"
#  define DRIVER_EXPORT extern "C" __attribute__((visibility("default")))
#endif
