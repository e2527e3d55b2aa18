// What both transfer engines share: the cursors of the current read and
// write, the start and the ends of their start routines, and completing the
// partner's request that a copy has finished.
#include "framework.h"

void forgetReadCursor(DeviceState* state) { state->readBuffer = nullptr; }

void forgetWriteCursor(DeviceState* state) {
  state->writeData = nullptr;
  state->writeLength = 0;
  state->writeDone = 0;
  state->writeTaken = FALSE;
}

bool writeDrained(const DeviceState* writer) {
  return writer->writeData != nullptr && writer->writeDone == writer->writeLength &&
         (writer->writeLength != 0 || writer->writeTaken);
}

void setWrittenCount(PIRP request, ULONG written) {
  bool isWrite = IoGetCurrentIrpStackLocation(request)->MajorFunction == IRP_MJ_WRITE;
  request->IoStatus.Information = isWrite ? written : 0;
}

bool readCompleteNow(DeviceState* reader) {
  // Only a read that has taken bytes: a writer that filled one read looks
  // again after dropping the shared lock, and by then the next read may
  // have started, with nothing in it yet.
  return reader->readBuffer != nullptr && reader->readTookWrite &&
         (reader->readDone == reader->readLength || reader->returnOnAnyByte);
}

bool claimStarted(DeviceState* device, PIRP request, ULONG position, const char* debugText) {
  traceStamp(device, position);
  if (flavour::verboseDebugText) debugPrint(device, debugText);
  traceStamp(device, position + 8);
  traceStep(device, position + 4, 1);
  if (claimRequest(request)) return true;
  traceStep(device, position + 4, 2);
  unlockSharedAtDpc(device);
  return false;
}

void completeStartedRead(DeviceState* device, PIRP request, const char* debugText) {
  traceStep(device, traceStartRead + 4, 3);
  forgetReadCursor(device);
  request->IoStatus.Information = device->readDone;
  unlockSharedAtDpc(device);
  if (flavour::verboseDebugText) debugPrint(device, debugText);
  completeAndStartNext(&device->readQueue, request, STATUS_SUCCESS, 2);
}

void parkStartedRead(DeviceState* device, PIRP request) {
  bool waiting = rearmCancel(request, readCancel);
  unlockSharedAtDpc(device);
  if (!waiting) {
    traceStep(device, traceStartRead + 4, 5);
    cancelNow(device, request, readCancel);
  }
}

void settleStartedWrite(DeviceState* device, PIRP request) {
  bool finished = false, cancelled = false;
  if (writeDrained(device)) {
    traceStep(device, traceStartWrite + 4, 5);
    setWrittenCount(request, device->writeDone);
    forgetWriteCursor(device);
    finished = true;
  } else if (rearmCancel(request, writeCancel)) {
    traceStep(device, traceStartWrite + 4, 6);
    const SERIAL_TIMEOUTS& t = device->timeouts;
    if (t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0) {
      device->writeTotalMs = device->writeLength * t.WriteTotalTimeoutMultiplier + t.WriteTotalTimeoutConstant;
      armTimer(&device->writeTotalTimer, device->writeTotalMs);
    }
  } else {
    traceStep(device, traceStartWrite + 4, 7);
    cancelled = true;
  }
  unlockSharedAtDpc(device);

  if (cancelled) {
    cancelNow(device, request, writeCancel);
  } else if (finished) {
    if (flavour::verboseDebugText) debugPrint(device, "complete write start next ssw2");
    completeAndStartNext(&device->writeQueue, request, STATUS_SUCCESS, 2);
  }
}

void completePeerRead(DeviceState* reader) {
  DeviceState* writer = reader->partner;  // the trace goes to the writing device
  traceStamp(writer, traceCompletePeerRead);
  lockShared(reader);
  traceStamp(writer, traceCompletePeerRead + 8);
  PIRP current = reader->readQueue.current;
  if (!readCompleteNow(reader) || !claimRequest(current)) {
    traceStep(writer, traceCompletePeerRead + 4, 1);
    unlockShared(reader);
    return;
  }
  traceStep(writer, traceCompletePeerRead + 4, 2);
  forgetReadCursor(reader);
  current->IoStatus.Information = reader->readDone;
  unlockShared(reader);
  if (flavour::verboseDebugText) debugPrint(reader, "complete read start next cri");
  completeAndStartNext(&reader->readQueue, current, STATUS_SUCCESS, 2);
}

void completePeerWrite(DeviceState* writer) {
  DeviceState* reader = writer->partner;  // the trace goes to the reading device
  traceStamp(reader, traceCompletePeerWrite);
  lockShared(writer);
  traceStamp(reader, traceCompletePeerWrite + 8);
  PIRP current = writer->writeQueue.current;
  if (!writeDrained(writer) || !claimRequest(current)) {
    traceStep(reader, traceCompletePeerWrite + 4, 1);
    unlockShared(writer);
    return;
  }
  traceStep(reader, traceCompletePeerWrite + 4, 2);
  disarmTimer(&writer->writeTotalTimer);
  setWrittenCount(current, writer->writeDone);
  forgetWriteCursor(writer);
  unlockShared(writer);
  if (flavour::verboseDebugText) debugPrint(writer, "complete write start next cwi");
  completeAndStartNext(&writer->writeQueue, current, STATUS_SUCCESS, 2);
}
