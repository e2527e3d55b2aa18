// The port device's serial control requests: each code's checks, action and
// trace code.
#include "serial.h"

namespace {

struct Buffers {
  PUCHAR data;
  ULONG in;
  ULONG out;
};

// Copies a record into the output under the shared lock; Information is its size.
NTSTATUS answer(DeviceState* port, PIRP request, const Buffers& b, const void* record, ULONG size) {
  if (b.out < size) return completeRequest(request, STATUS_BUFFER_TOO_SMALL, 0);
  lockShared(port);
  RtlCopyMemory(b.data, record, size);
  unlockShared(port);
  return completeRequest(request, STATUS_SUCCESS, size);
}

// Takes a record from the input under the shared lock.
NTSTATUS store(DeviceState* port, PIRP request, const Buffers& b, void* record, ULONG size, NTSTATUS tooShort) {
  if (b.in < size) return completeRequest(request, tooShort, 0);
  lockShared(port);
  RtlCopyMemory(record, b.data, size);
  unlockShared(port);
  return completeRequest(request, STATUS_SUCCESS, 0);
}

ULONG traceCodeOf(ULONG code) {
  switch (code) {
    case IOCTL_SERIAL_SET_BAUD_RATE: return 8;
    case IOCTL_SERIAL_SET_QUEUE_SIZE: return 6;
    case IOCTL_SERIAL_SET_LINE_CONTROL: return 10;
    case IOCTL_SERIAL_IMMEDIATE_CHAR: return 31;
    case IOCTL_SERIAL_SET_TIMEOUTS: return 14;
    case IOCTL_SERIAL_GET_TIMEOUTS: return 13;
    case IOCTL_SERIAL_SET_DTR: return 17;
    case IOCTL_SERIAL_CLR_DTR: return 18;
    case IOCTL_SERIAL_RESET_DEVICE: return 5;
    case IOCTL_SERIAL_SET_RTS: return 24;
    case IOCTL_SERIAL_CLR_RTS: return 25;
    case IOCTL_SERIAL_SET_WAIT_MASK: return 19;
    case IOCTL_SERIAL_WAIT_ON_MASK: return 23;
    case IOCTL_SERIAL_PURGE: return 20;
    case IOCTL_SERIAL_GET_BAUD_RATE: return 7;
    case IOCTL_SERIAL_GET_LINE_CONTROL: return 9;
    case IOCTL_SERIAL_GET_CHARS: return 11;
    case IOCTL_SERIAL_SET_CHARS: return 12;
    case IOCTL_SERIAL_GET_HANDFLOW: return 15;
    case IOCTL_SERIAL_SET_HANDFLOW: return 16;
    case IOCTL_SERIAL_GET_MODEMSTATUS: return 22;
    case IOCTL_SERIAL_GET_COMMSTATUS: return 21;
    case IOCTL_SERIAL_XOFF_COUNTER: return 30;
    case IOCTL_SERIAL_GET_PROPERTIES: return 28;
    case IOCTL_SERIAL_LSRMST_INSERT: return 29;
    case IOCTL_SERIAL_GET_STATS: return 26;
    case IOCTL_SERIAL_CLEAR_STATS: return 27;
    default: return 0;
  }
}

}  // namespace

NTSTATUS portDeviceControl(DeviceState* port, PIRP request) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
  ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  Buffers b = {static_cast<PUCHAR>(request->AssociatedIrp.SystemBuffer),
               stack->Parameters.DeviceIoControl.InputBufferLength,
               stack->Parameters.DeviceIoControl.OutputBufferLength};
  request->IoStatus.Information = 0;
  traceStep(port, tracePath, traceCodeOf(code));

  switch (code) {
    case IOCTL_SERIAL_SET_BAUD_RATE:
      return store(port, request, b, &port->baudRate, sizeof(ULONG), STATUS_BUFFER_TOO_SMALL);
    case IOCTL_SERIAL_GET_BAUD_RATE:
      return answer(port, request, b, &port->baudRate, sizeof(ULONG));
    case IOCTL_SERIAL_SET_QUEUE_SIZE:
      return completeRequest(request, b.in < sizeof(SERIAL_QUEUE_SIZE) ? STATUS_BUFFER_TOO_SMALL : STATUS_SUCCESS, 0);
    case IOCTL_SERIAL_SET_LINE_CONTROL:
      return store(port, request, b, &port->lineControl, sizeof(SERIAL_LINE_CONTROL), STATUS_BUFFER_TOO_SMALL);
    case IOCTL_SERIAL_GET_LINE_CONTROL:
      return answer(port, request, b, &port->lineControl, sizeof(SERIAL_LINE_CONTROL));
    case IOCTL_SERIAL_SET_CHARS:
      return store(port, request, b, &port->specialChars, sizeof(SERIAL_CHARS), STATUS_BUFFER_TOO_SMALL);
    case IOCTL_SERIAL_GET_CHARS:
      return answer(port, request, b, &port->specialChars, sizeof(SERIAL_CHARS));
    case IOCTL_SERIAL_SET_HANDFLOW:
      return store(port, request, b, &port->handflow, sizeof(SERIAL_HANDFLOW), STATUS_BUFFER_TOO_SMALL);
    case IOCTL_SERIAL_GET_HANDFLOW:
      return answer(port, request, b, &port->handflow, sizeof(SERIAL_HANDFLOW));
    case IOCTL_SERIAL_SET_TIMEOUTS:
      return store(port, request, b, &port->timeouts, sizeof(SERIAL_TIMEOUTS), STATUS_INVALID_PARAMETER);
    case IOCTL_SERIAL_GET_TIMEOUTS:
      if (b.out < sizeof(SERIAL_TIMEOUTS)) return completeRequest(request, STATUS_INVALID_PARAMETER, 0);
      return answer(port, request, b, &port->timeouts, sizeof(SERIAL_TIMEOUTS));
    case IOCTL_SERIAL_LSRMST_INSERT:
      return store(port, request, b, &port->escapeChar, sizeof(UCHAR), STATUS_BUFFER_TOO_SMALL);
    case IOCTL_SERIAL_GET_STATS:
      return answer(port, request, b, &port->perfStats, sizeof(SERIALPERF_STATS));
    case IOCTL_SERIAL_CLEAR_STATS:
      lockShared(port);
      RtlZeroMemory(&port->perfStats, sizeof port->perfStats);
      unlockShared(port);
      return completeRequest(request, STATUS_SUCCESS, 0);
    case IOCTL_SERIAL_SET_DTR:
    case IOCTL_SERIAL_CLR_DTR:
    case IOCTL_SERIAL_RESET_DEVICE:
      return completeRequest(request, STATUS_SUCCESS, 0);
    case IOCTL_SERIAL_SET_RTS:
    case IOCTL_SERIAL_CLR_RTS:
      setRts(port, code == IOCTL_SERIAL_SET_RTS);
      return completeRequest(request, STATUS_SUCCESS, 0);
    case IOCTL_SERIAL_GET_MODEMSTATUS:
      return getModemStatus(port, request, b.out);
    case IOCTL_SERIAL_SET_WAIT_MASK:
      if (b.in < sizeof(ULONG)) return completeRequest(request, STATUS_INVALID_PARAMETER, 0);
      return setWaitMask(port, request);
    case IOCTL_SERIAL_WAIT_ON_MASK:
      debugPrint(port, "IOCTL_SERIAL_WAIT_ON_MASK");
      if (b.out < sizeof(ULONG)) return completeRequest(request, STATUS_INVALID_PARAMETER, 0);
      return waitOnMask(port, request);
    case IOCTL_SERIAL_PURGE:
      return purge(port, request, b.in);
    case IOCTL_SERIAL_GET_COMMSTATUS:
      return getCommStatus(port, request, b.out);
    case IOCTL_SERIAL_GET_PROPERTIES:
      return getProperties(request, b.out);
    case IOCTL_SERIAL_IMMEDIATE_CHAR:
      if (b.in < 1) return completeRequest(request, STATUS_BUFFER_TOO_SMALL, 0);
      return startOrQueue(&port->writeQueue, request, writeCancel);
    case IOCTL_SERIAL_XOFF_COUNTER: {
      if (b.in < sizeof(SERIAL_XOFF_COUNTER)) return completeRequest(request, STATUS_INVALID_PARAMETER, 0);
      SERIAL_XOFF_COUNTER counter;
      RtlCopyMemory(&counter, b.data, sizeof counter);
      if (counter.Counter <= 0) return completeRequest(request, STATUS_INVALID_PARAMETER, 0);
      return startOrQueue(&port->writeQueue, request, writeCancel);
    }
    default:
      return completeRequest(request, STATUS_INVALID_PARAMETER, 0);
  }
}
