// The transfer engine: the bytes of one device's current write go straight
// into the other device's current read, under the shared device lock. A read
// returns bytes of at most one write, so message boundaries survive; a write
// of no bytes is a message too, which a read takes whole (with no bytes).
#include "lon.h"

namespace {

// The cursor of a read or write of 0 bytes, which has no system buffer: a
// read is being filled while readBuffer is set, a write served while
// writeData is, and a copy moves nothing.
UCHAR noRoom;

}  // namespace

BOOLEAN copyToReader(DeviceState* reader, DeviceState* writer, DeviceState* copier) {
  traceStamp(copier, traceCopy);
  if (reader->readBuffer == nullptr || writer->writeData == nullptr) {
    traceStep(copier, traceCopy + 4, 1);
    return FALSE;
  }
  // A read that has taken from a write is done, though it may not be
  // completed yet: the next write, started as the last one completes, must
  // not add to it, or two messages would arrive as one.
  // A write all taken already (its completion may still be on its way, the
  // shared lock dropped meanwhile) has no message left for this read.
  if (reader->readTookWrite || writeDrained(writer)) {
    traceStep(copier, traceCopy + 4, 3);
    return FALSE;
  }
  ULONG room = reader->readLength - reader->readDone;
  ULONG rest = writer->writeLength - writer->writeDone;
  ULONG n = rest < room ? rest : room;
  RtlCopyMemory(reader->readBuffer, writer->writeData, n);
  reader->readBuffer += n;
  reader->readDone += n;
  reader->readTookWrite = TRUE;
  writer->writeData += n;
  writer->writeDone += n;
  writer->writeTaken = TRUE;
  traceStep(copier, traceCopy + 4, 2);
  return TRUE;
}

void LonStartWrite(PDEVICE_OBJECT deviceObject, PIRP request) {
  DeviceState* device = stateOf(deviceObject);
  if (!claimStarted(device, request, traceStartWrite, "LonStartWrite")) return;
  ULONG length = IoGetCurrentIrpStackLocation(request)->Parameters.Write.Length;
  // A write of no bytes is a message of none: it waits for a read like any.
  device->writeData = length != 0 ? static_cast<PUCHAR>(request->AssociatedIrp.SystemBuffer) : &noRoom;
  device->writeLength = length;
  device->writeDone = 0;
  device->writeTaken = FALSE;
  DeviceState* partner = device->partner;
  bool feedRead = false;
  if (copyToReader(partner, device, device) && readCompleteNow(partner)) {
    traceStep(device, traceStartWrite + 4, 4);
    disarmTimer(&partner->readTotalTimer);
    feedRead = true;
  }
  settleStartedWrite(device, request);
  if (feedRead) completePeerRead(partner);
  traceStep(device, traceStartWrite + 4, 8);
}

void LonStartRead(PDEVICE_OBJECT deviceObject, PIRP request) {
  DeviceState* device = stateOf(deviceObject);
  if (!claimStarted(device, request, traceStartRead, "LonStartRead")) return;
  device->readLength = IoGetCurrentIrpStackLocation(request)->Parameters.Read.Length;
  device->readBuffer = device->readLength != 0 ? static_cast<PUCHAR>(request->AssociatedIrp.SystemBuffer) : &noRoom;
  device->readDone = 0;
  device->readTookWrite = FALSE;
  device->returnOnAnyByte = FALSE;
  DeviceState* writer = device->partner;
  BOOLEAN copied = copyToReader(device, writer, device);

  // A read completes as soon as it has taken from a write (a message, or a
  // message's first part).
  bool completeNow;
  if (device->isServiceDevice) {
    // Fixed time-outs MAXULONG, MAXULONG, 0: any byte completes the read,
    // and a read of 0 bytes completes at once.
    device->returnOnAnyByte = TRUE;
    completeNow = device->readTookWrite || device->readDone == device->readLength;
  } else {
    completeNow = device->readTookWrite;
    if (!completeNow) device->returnOnAnyByte = TRUE;
  }

  if (completeNow) {
    completeStartedRead(device, request, "complete read start next lsr");
  } else {
    traceStep(device, traceStartRead + 4, 4);
    const SERIAL_TIMEOUTS& t = device->timeouts;
    if (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0) {
      // 32-bit arithmetic, as the time-out record has it: the service
      // device's product wraps to about 49.7 days.
      device->readTotalMs = device->readLength * t.ReadTotalTimeoutMultiplier + t.ReadTotalTimeoutConstant;
      armTimer(&device->readTotalTimer, device->readTotalMs);
    }
    parkStartedRead(device, request);
  }
  if (copied) completePeerWrite(writer);
  traceStep(device, traceStartRead + 4, 6);
}

