// IOCTL_SERIAL_PURGE: the mask's bits in order.
#include "serial.h"

namespace {

// The device's current write ends now, the rest of its bytes thrown away.
// They count as written (taken or discarded), so that the writer goes on
// with its next write instead of offering the rest again, and the next
// write starts at once: a purged write is never left current with nothing
// to hand over.
void discardCurrentWrite(DeviceState* writer) {
  lockShared(writer);
  PIRP current = writer->writeQueue.current;
  if (writer->writeData == nullptr || !claimRequest(current)) {
    unlockShared(writer);
    return;
  }
  disarmTimer(&writer->writeTotalTimer);
  setWrittenCount(current, writer->writeLength);
  forgetWriteCursor(writer);
  unlockShared(writer);
  completeAndStartNext(&writer->writeQueue, current, STATUS_SUCCESS, IO_NO_INCREMENT);
}

}  // namespace

NTSTATUS purge(DeviceState* port, PIRP request, ULONG inputLength) {
  ULONG mask = 0;
  if (inputLength >= sizeof mask) RtlCopyMemory(&mask, request->AssociatedIrp.SystemBuffer, sizeof mask);
  const ULONG known = SERIAL_PURGE_TXABORT | SERIAL_PURGE_RXABORT | SERIAL_PURGE_TXCLEAR | SERIAL_PURGE_RXCLEAR;
  if (inputLength < sizeof mask || (mask & ~known) != 0) return completeRequest(request, STATUS_INVALID_PARAMETER, 0);

  if (mask & SERIAL_PURGE_TXABORT) cancelQueued(&port->writeQueue, nullptr);
  if (mask & SERIAL_PURGE_RXABORT) cancelQueued(&port->readQueue, nullptr);
  // What the application is still sending, and what the service still holds
  // for the application.
  if (mask & SERIAL_PURGE_TXCLEAR) discardCurrentWrite(port);
  if (mask & SERIAL_PURGE_RXCLEAR) discardCurrentWrite(port->partner);
  return completeRequest(request, STATUS_SUCCESS, 0);
}
