// The serial driver dormest: what its source files share.
#pragma once

#include "framework.h"

// Event bits the port raises (SERIAL_EV_*).
const ULONG eventRxChar = SERIAL_EV_RXCHAR;
const ULONG eventRxFlag = SERIAL_EV_RXFLAG;
const ULONG eventCts = SERIAL_EV_CTS;

// Modem-status register bits.
const ULONG modemDeltaCts = 0x01;
const ULONG modemDeltaDsr = 0x02;
const ULONG modemTrailingRing = 0x04;
const ULONG modemDeltaDcd = 0x08;
const ULONG modemCts = 0x10;

// Wait on mask (waitmask.cpp).
NTSTATUS setWaitMask(DeviceState* port, PIRP request);
NTSTATUS waitOnMask(DeviceState* port, PIRP request);
// Under the shared device lock: reports and clears the recorded events.
void getEvents(DeviceState* state);
// Completes a waiting wait-on-mask request when events were recorded. The
// transfer path calls it at DISPATCH_LEVEL (CompleteWaitIrpDpc), the RTS
// requests at PASSIVE_LEVEL without the debug line.
void CompleteWaitIrpDpc(DeviceState* state);
void completeWaitForEvents(DeviceState* state, bool fromTransfer);

// Modem lines (modem.cpp).
NTSTATUS setRts(DeviceState* port, bool on);
NTSTATUS getModemStatus(DeviceState* port, PIRP request, ULONG outputLength);

// Purge, status and statistics (purge.cpp, status.cpp).
NTSTATUS purge(DeviceState* port, PIRP request, ULONG inputLength);
NTSTATUS getCommStatus(DeviceState* port, PIRP request, ULONG outputLength);
NTSTATUS getProperties(PIRP request, ULONG outputLength);

// The transfer engine (transfer.cpp).
BOOLEAN copyToReader(DeviceState* reader, DeviceState* writer, DeviceState* copier);

