// The modem lines: DSR and RLSD are always on; CTS follows the
// application's RTS.
#include "serial.h"

NTSTATUS setRts(DeviceState* port, bool on) {
  lockShared(port);
  bool changes = ((port->modemStatus & modemCts) != 0) != on;
  if (changes) {
    port->modemStatus = on ? (port->modemStatus | modemCts) : (port->modemStatus & ~modemCts);
    port->modemStatus |= modemDeltaCts;
    if (port->waitMask & eventCts) port->events |= eventCts;
  }
  bool raised = changes && (port->waitMask & eventCts) != 0;
  unlockShared(port);
  if (raised) completeWaitForEvents(port, false);
  return STATUS_SUCCESS;
}

NTSTATUS getModemStatus(DeviceState* port, PIRP request, ULONG outputLength) {
  if (outputLength < sizeof(ULONG)) return completeRequest(request, STATUS_BUFFER_TOO_SMALL, 0);
  lockShared(port);
  ULONG status = port->modemStatus;
  // Reading clears the deltas, except the trailing edge of the ring.
  port->modemStatus &= ~(modemDeltaCts | modemDeltaDsr | modemDeltaDcd);
  unlockShared(port);
  RtlCopyMemory(request->AssociatedIrp.SystemBuffer, &status, sizeof status);
  return completeRequest(request, STATUS_SUCCESS, sizeof status);
}
