// IOCTL_SERIAL_PURGE: the mask's bits in order.
#include "serial.h"

NTSTATUS purge(DeviceState* port, PIRP request, ULONG inputLength) {
  ULONG mask = 0;
  if (inputLength >= sizeof mask) RtlCopyMemory(&mask, request->AssociatedIrp.SystemBuffer, sizeof mask);
  const ULONG known = SERIAL_PURGE_TXABORT | SERIAL_PURGE_RXABORT | SERIAL_PURGE_TXCLEAR | SERIAL_PURGE_RXCLEAR;
  if (inputLength < sizeof mask || (mask & ~known) != 0) return completeRequest(request, STATUS_INVALID_PARAMETER, 0);

  if (mask & SERIAL_PURGE_TXABORT) cancelQueued(&port->writeQueue, nullptr);
  if (mask & SERIAL_PURGE_RXABORT) cancelQueued(&port->readQueue, nullptr);
  if (mask & (SERIAL_PURGE_TXCLEAR | SERIAL_PURGE_RXCLEAR)) {
    lockShared(port);
    // The current writes stay current with nothing left to hand over.
    if (mask & SERIAL_PURGE_TXCLEAR) forgetWriteCursor(port);
    if (mask & SERIAL_PURGE_RXCLEAR) forgetWriteCursor(port->partner);
    unlockShared(port);
  }
  return completeRequest(request, STATUS_SUCCESS, 0);
}
