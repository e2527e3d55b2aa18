// Device-control codes: the layout both user mode and drivers use.
#pragma once

#include "basetypes.h"

typedef ULONG DEVICE_TYPE;

// Device type goes into bits 16 and up, access is shifted left 14, function left 2, and method
// fills the low two bits; CTL_CODE(0x22, 0x800, 0, 0) is 0x220000 | 0x2000 = 0x222000.
#define CTL_CODE(deviceType, function, method, access) \
  (((ULONG)(deviceType) << 16) | ((ULONG)(access) << 14) | ((ULONG)(function) << 2) | (ULONG)(method))
#define DEVICE_TYPE_FROM_CTL_CODE(code) (((ULONG)(code) & 0xffff0000u) >> 16)
// The low two bits hold one of the METHOD_ values below.
#define METHOD_FROM_CTL_CODE(code) ((ULONG)(code) & 3)

#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3

#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 1
#define FILE_WRITE_ACCESS 2

#define FILE_DEVICE_NULL 0x00000015
#define FILE_DEVICE_SERIAL_PORT 0x0000001b
#define FILE_DEVICE_UNKNOWN 0x00000022
