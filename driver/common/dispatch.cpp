// The dispatch routines: the one for create, close, read, write and device
// control, which splits by device, and the small ones that need no queue.
#include "framework.h"

NTSTATUS completeRequest(PIRP request, NTSTATUS status, ULONG_PTR information) {
  request->IoStatus.Status = status;
  request->IoStatus.Information = information;
  IoCompleteRequest(request, IO_NO_INCREMENT);
  return status;
}

NTSTATUS completeFromDispatch(DeviceState* state, PIRP request, NTSTATUS status, ULONG_PTR information) {
  // The trace's completion step: on the service device, and on the port
  // device where the flavour traces it.
  if (state->isServiceDevice || flavour::tracesPortCompletions) traceStep(state, traceCompletion, 1);
  return completeRequest(request, status, information);
}

NTSTATUS portDispatch(DeviceState* port, PIRP request) {
  request->IoStatus.Information = 0;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
  NTSTATUS status;
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
      traceStep(port, tracePath, tracePathCreate);
      if (flavour::servesSerialControl) {
        lockShared(port);  // the transfer path reads it
        port->escapeChar = 0;
        unlockShared(port);
      }
      status = openPort(port, request);
      break;
    case IRP_MJ_CLOSE:
      status = closePort(port, request);
      break;
    case IRP_MJ_WRITE:
      traceStep(port, tracePath, tracePathWrite);
      if (flavour::verboseDebugText) debugPrint(port, "IRP_MJ_WRITE");
      status = startOrQueue(&port->writeQueue, request, writeCancel);
      break;
    case IRP_MJ_READ:
      traceStep(port, tracePath, tracePathRead);
      if (flavour::verboseDebugText) debugPrint(port, "IRP_MJ_READ");
      status = startOrQueue(&port->readQueue, request, readCancel);
      break;
    case IRP_MJ_DEVICE_CONTROL:
      if (flavour::servesSerialControl) {
        status = portDeviceControl(port, request);
      } else {
        traceStep(port, tracePath, tracePathPortControlRefused);
        status = completeFromDispatch(port, request, STATUS_INVALID_PARAMETER, 0);
      }
      break;
    default:
      status = completeFromDispatch(port, request, STATUS_INVALID_PARAMETER, 0);
      break;
  }
  return status;
}

NTSTATUS NTAPI dispatchRequest(PDEVICE_OBJECT device, PIRP request) {
  DeviceState* state = stateOf(device);
  traceStamp(state, traceDispatchStamp);
  traceStep(state, traceMajorFunction, IoGetCurrentIrpStackLocation(request)->MajorFunction);
  traceStep(state, tracePath, tracePathEntered);
  traceStep(state, traceCompletion, 0);
  NTSTATUS status = state->isServiceDevice ? serviceDispatch(state, request) : portDispatch(state, request);
  if (state->isServiceDevice || flavour::tracesPortCompletions) traceStep(state, traceCompletion, 2);
  return status;
}

NTSTATUS NTAPI queryInformation(PDEVICE_OBJECT, PIRP request) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
  ULONG length = stack->Parameters.QueryFile.Length;
  switch (stack->Parameters.QueryFile.FileInformationClass) {
    case FileStandardInformation:
      if (length < sizeof(FILE_STANDARD_INFORMATION)) return completeRequest(request, STATUS_BUFFER_TOO_SMALL, 0);
      RtlZeroMemory(request->AssociatedIrp.SystemBuffer, sizeof(FILE_STANDARD_INFORMATION));
      return completeRequest(request, STATUS_SUCCESS, sizeof(FILE_STANDARD_INFORMATION));
    case FilePositionInformation:
      if (length < sizeof(FILE_POSITION_INFORMATION)) return completeRequest(request, STATUS_BUFFER_TOO_SMALL, 0);
      static_cast<PFILE_POSITION_INFORMATION>(request->AssociatedIrp.SystemBuffer)->CurrentByteOffset.QuadPart = 0;
      return completeRequest(request, STATUS_SUCCESS, sizeof(FILE_POSITION_INFORMATION));
    default:
      return completeRequest(request, STATUS_INVALID_PARAMETER, 0);
  }
}

NTSTATUS NTAPI setInformation(PDEVICE_OBJECT, PIRP request) {
  switch (IoGetCurrentIrpStackLocation(request)->Parameters.SetFile.FileInformationClass) {
    case FileEndOfFileInformation:
    case FileAllocationInformation:
      return completeRequest(request, STATUS_SUCCESS, 0);
    default:
      return completeRequest(request, STATUS_INVALID_PARAMETER, 0);
  }
}

NTSTATUS NTAPI flushBuffers(PDEVICE_OBJECT, PIRP request) { return completeRequest(request, STATUS_SUCCESS, 0); }
