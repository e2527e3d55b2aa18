// The communication status and the properties record.
#include "serial.h"

NTSTATUS getCommStatus(DeviceState* port, PIRP request, ULONG outputLength) {
  if (outputLength < sizeof(SERIAL_STATUS)) return completeRequest(request, STATUS_BUFFER_TOO_SMALL, 0);
  SERIAL_STATUS status;
  RtlZeroMemory(&status, sizeof status);
  lockShared(port);
  status.Errors = port->errorWord;
  port->errorWord = 0;
  DeviceState* service = port->partner;
  status.AmountInInQueue = service->writeLength - service->writeDone;
  status.AmountInOutQueue = port->writeLength - port->writeDone;
  unlockShared(port);
  RtlCopyMemory(request->AssociatedIrp.SystemBuffer, &status, sizeof status);
  return completeRequest(request, STATUS_SUCCESS, sizeof status);
}

NTSTATUS getProperties(PIRP request, ULONG outputLength) {
  if (outputLength < sizeof(SERIAL_COMMPROP)) return completeRequest(request, STATUS_BUFFER_TOO_SMALL, 0);
  SERIAL_COMMPROP p;
  RtlZeroMemory(&p, sizeof p);
  p.PacketLength = sizeof(SERIAL_COMMPROP);
  p.PacketVersion = 2;
  p.ServiceMask = 1;       // SERIAL_SP_SERIALCOMM
  p.MaxBaud = 0x10000000;  // SERIAL_BAUD_USER
  p.ProvSubType = 1;       // SERIAL_SP_RS232
  p.ProvCapabilities = 0xFF;
  p.SettableParams = 0x7F;
  p.SettableBaud = 0x10067FF0;
  p.SettableData = 0x000F;
  p.SettableStopParity = 0x1F07;
  p.CurrentTxQueue = 0;
  p.CurrentRxQueue = 4096;
  RtlCopyMemory(request->AssociatedIrp.SystemBuffer, &p, sizeof p);
  return completeRequest(request, STATUS_SUCCESS, sizeof(SERIAL_COMMPROP));
}
