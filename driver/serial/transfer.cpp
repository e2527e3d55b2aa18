// The transfer engine: bytes move from one device's current write straight
// into the other device's current read, under the shared device lock.
#include "serial.h"

namespace {

LARGE_INTEGER now() {
  LARGE_INTEGER t;
  KeQuerySystemTime(&t);
  return t;
}

// Where the current write request's bytes are, and how many.
void writeSource(PIRP request, PUCHAR* data, ULONG* length) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
  PUCHAR buffer = static_cast<PUCHAR>(request->AssociatedIrp.SystemBuffer);
  if (stack->MajorFunction == IRP_MJ_WRITE) {
    *data = buffer;
    *length = stack->Parameters.Write.Length;
  } else if (stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_SERIAL_IMMEDIATE_CHAR) {
    *data = buffer;
    *length = 1;
  } else {  // IOCTL_SERIAL_XOFF_COUNTER: its XoffChar, after the two 32-bit fields
    *data = buffer + FIELD_OFFSET(SERIAL_XOFF_COUNTER, XoffChar);
    *length = 1;
  }
}

}  // namespace

BOOLEAN copyToReader(DeviceState* reader, DeviceState* writer, DeviceState* copier) {
  traceStamp(copier, traceCopy);
  if (reader->readBuffer == nullptr || writer->writeData == nullptr) {
    traceStep(copier, traceCopy + 4, 1);
    return FALSE;
  }
  ULONG room = reader->readLength - reader->readDone;
  ULONG rest = writer->writeLength - writer->writeDone;
  ULONG take = rest < room ? rest : room;
  bool flagCheck = (reader->waitMask & eventRxFlag) != 0;
  UCHAR escape = reader->escapeChar;
  UCHAR eventChar = reader->specialChars.EventChar;
  ULONG placed = 0, taken = 0;
  traceStep(copier, traceCopy + 4, 2);
  if (escape == 0) {
    // Nothing to insert: the bytes go over in one copy, and the event
    // character, when a wait asks for it, is looked for apart.
    RtlCopyMemory(reader->readBuffer, writer->writeData, take);
    placed = taken = take;
    for (ULONG i = 0; flagCheck && i < take; ++i) {
      if (writer->writeData[i] == eventChar) {
        reader->events |= eventRxFlag;
        flagCheck = false;
      }
    }
  }
  while (taken < take && placed < room) {
    UCHAR byte = writer->writeData[taken];
    reader->readBuffer[placed++] = byte;
    // The escape byte itself is followed by SERIAL_LSRMST_ESCAPE, room allowing.
    if (escape != 0 && byte == escape && placed < room) reader->readBuffer[placed++] = SERIAL_LSRMST_ESCAPE;
    if (flagCheck && byte == eventChar) {
      reader->events |= eventRxFlag;  // one EV_RXFLAG per copy
      flagCheck = false;
    }
    ++taken;
  }
  reader->perfStats.ReceivedCount += taken;
  writer->perfStats.TransmittedCount += taken;
  reader->readDone += placed;
  reader->readBuffer += placed;
  if (taken > 0) reader->readTookWrite = TRUE;
  writer->writeDone += taken;
  writer->writeData += taken;
  traceStep(copier, traceCopy + 4, 6);
  return TRUE;
}

void SerialStartWrite(PDEVICE_OBJECT deviceObject, PIRP request) {
  DeviceState* device = stateOf(deviceObject);
  if (!claimStarted(device, request, traceStartWrite, "SerialStartWrite ")) return;
  PUCHAR data;
  ULONG length;
  writeSource(request, &data, &length);
  if (length == 0) {
    traceStep(device, traceStartWrite + 4, 3);
    unlockSharedAtDpc(device);
    debugPrint(device, "complete write start next ssw1");
    completeAndStartNext(&device->writeQueue, request, STATUS_SUCCESS, 2);
    return;
  }

  device->writeData = data;
  device->writeLength = length;
  device->writeDone = 0;
  device->writeTaken = FALSE;
  DeviceState* partner = device->partner;
  partner->lastArrival = now();
  if (partner->waitMask & eventRxChar) partner->events |= eventRxChar;
  BOOLEAN copied = copyToReader(partner, device, device);
  bool wakeWait = partner->events != 0;
  bool feedRead = false;
  if (copied && readCompleteNow(partner)) {
    traceStep(device, traceStartWrite + 4, 4);
    disarmTimer(&partner->readTotalTimer);
    disarmTimer(&partner->intervalTimer);
    feedRead = true;
  }
  settleStartedWrite(device, request);
  if (feedRead) completePeerRead(partner);
  if (wakeWait) CompleteWaitIrpDpc(partner);
  traceStep(device, traceStartWrite + 4, 8);
  debugPrint(device, "SerialStartWrite complete ");
}

void SerialStartRead(PDEVICE_OBJECT deviceObject, PIRP request) {
  DeviceState* device = stateOf(deviceObject);
  if (!claimStarted(device, request, traceStartRead, "SerialStartRead")) return;
  device->readBuffer = static_cast<PUCHAR>(request->AssociatedIrp.SystemBuffer);
  device->readLength = IoGetCurrentIrpStackLocation(request)->Parameters.Read.Length;
  device->readDone = 0;
  device->readTookWrite = FALSE;
  device->returnOnAnyByte = FALSE;
  DeviceState* writer = device->partner;
  BOOLEAN copied = copyToReader(device, writer, device);
  bool wakeWait = device->events != 0;

  const SERIAL_TIMEOUTS& t = device->timeouts;
  bool completeNow = device->readDone == device->readLength;
  if (!completeNow && t.ReadIntervalTimeout == MAXULONG) {
    if (t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) {
      completeNow = true;  // return at once, even with nothing
    } else if (t.ReadTotalTimeoutMultiplier == MAXULONG) {
      device->returnOnAnyByte = TRUE;
      completeNow = device->readDone > 0;
    }
  }

  if (completeNow) {
    completeStartedRead(device, request, "Complete read start next ssr");
  } else {
    traceStep(device, traceStartRead + 4, 4);
    if (device->returnOnAnyByte) {
      if (t.ReadTotalTimeoutConstant != 0) {
        device->readTotalMs = t.ReadTotalTimeoutConstant;
        armTimer(&device->readTotalTimer, device->readTotalMs);
      }
    } else if (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0) {
      device->readTotalMs = device->readLength * t.ReadTotalTimeoutMultiplier + t.ReadTotalTimeoutConstant;
      armTimer(&device->readTotalTimer, device->readTotalMs);
    }
    if (t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXULONG) {
      device->intervalTickMs = t.ReadIntervalTimeout < 2000 ? 1 : 1000;
      device->doneAtLastTick = 0;
      device->lastArrival = now();
      armTimer(&device->intervalTimer, device->intervalTickMs);
    }
    parkStartedRead(device, request);
  }
  if (copied) completePeerWrite(writer);
  if (wakeWait) CompleteWaitIrpDpc(device);
  traceStep(device, traceStartRead + 4, 6);
  debugPrint(device, "SerialStartRead complete");
}

