// The driver framework shared by dormest (serial) and brox (LON): the device
// pair and its state, request queues with cancellation and timers, the
// control channel with the tunnel service, the debug text and the trace
// block. The build's flavour.h (driver/serial or driver/lon) chooses what
// differs between the two drivers.
#pragma once

#include "contract.h"
#include "flavour.h"
#include "ntkernel.h"

struct DeviceState;

// Serves a request that has become its queue's current one. Entered at
// DISPATCH_LEVEL holding the shared device lock (taken at DPC level), which
// it releases before it completes anything. Holding the lock from the moment
// the request becomes current means no cancellation can complete the request
// before its start routine has looked at it.
typedef void (*StartRoutine)(PDEVICE_OBJECT device, PIRP request);

// One of a device's two queues: reads or writes, served one at a time.
struct RequestQueue {
  StartRoutine startRoutine;
  PVOID context;  // the device object, passed to startRoutine
  KDEVICE_QUEUE deviceQueue;
  PIRP current;  // changes under the cancel spin lock, with the shared device lock held
};

// A one-shot timer with its DPC.
struct TimerRecord {
  KDPC dpc;
  KTIMER timer;
  LONG armed;  // 1 after armTimer; 0 after disarmTimer or its expiry's DPC; InterlockedExchange only
  ULONGLONG dueInterruptTime;  // the current arming's expiry, in interrupt time and
  ULONGLONG dueSystemTime;     // in system time; both under the shared device lock
};

const ULONG debugTextSize = 2048;

// The serial port's modem-status register as the port starts: CTS, DSR and
// RLSD on, no change pending.
const ULONG modemStatusAtLoad = 0xB0;

// The per-device record in each device's extension.
struct DeviceState {
  // Framework.
  PDRIVER_OBJECT driverObject;
  PDEVICE_OBJECT deviceObject;
  UNICODE_STRING deviceName;  // the object name's last component
  UNICODE_STRING linkName;    // the DOS link while it exists
  KSPIN_LOCK deviceLock;      // only the port device's is used: the shared device lock
  KIRQL savedIrql;            // IRQL saved by the holder of deviceLock
  BOOLEAN initialized;
  DeviceState* lockOwner;     // the port device's state, on both devices
  BOOLEAN isServiceDevice;

  // Transfer cursors and time-outs.
  PUCHAR writeData;
  ULONG writeLength;
  ULONG writeDone;
  // A read has taken from the current write: how a write of no bytes (a
  // LON message of none) is handed over.
  BOOLEAN writeTaken;
  PUCHAR readBuffer;
  ULONG readLength;
  ULONG readDone;
  // The current read has taken from a write (LON: a read holds one message).
  BOOLEAN readTookWrite;
  ULONG writeTotalMs;
  ULONG readTotalMs;
  ULONG intervalTickMs;
  BOOLEAN newBytesSinceTick;
  LARGE_INTEGER lastArrival;
  ULONG doneAtLastTick;

  // Timers (the LON build uses no interval timer).
  TimerRecord readTotalTimer;
  TimerRecord writeTotalTimer;
  TimerRecord intervalTimer;

  // Serial events.
  UCHAR escapeChar;
  ULONG errorWord;
  ULONG waitMask;
  ULONG requestedMask;
  ULONG events;
  ULONG reportedEvents;

  RequestQueue writeQueue;
  RequestQueue readQueue;
  PIRP waitRequest;

  // Control channel.
  PIRP pendingOpen;           // service device: the held first open of the port, cancellable
  // Service device, under the shared device lock: the service's connection
  // is up, from the WriteOpened 1 that answers a held open until the
  // application's last close, WriteClosed or the service's cleanup. Outside
  // it the service's reads and writes fail at once: they belong to a
  // connection that has ended, and would otherwise wait for an application
  // that is gone (or confuse the old connection with the next open's).
  BOOLEAN connected;
  // Service device: the service's handle, the one whose WriteHandle was
  // taken; its cleanup is the service going away. Compared, never used.
  PFILE_OBJECT serviceFile;
  flavour::OpenCount openCount;  // port device: open handles
  // Port device, under the shared device lock: the connection ended while
  // the application still had the port open (the station went away, or the
  // service did). Until its last close every read, write and wait of the
  // port fails with connectionLostStatus: nothing it writes goes anywhere,
  // nothing more arrives. The next first open makes a new connection.
  BOOLEAN connectionLost;
  PKEVENT openEvent;          // service device: the event WriteHandle handed over
  BOOLEAN eventReferenced;

  // Serial state.
  SERIALPERF_STATS perfStats;
  BOOLEAN returnOnAnyByte;
  ULONG baudRate;
  SERIAL_LINE_CONTROL lineControl;
  SERIAL_CHARS specialChars;
  SERIAL_HANDFLOW handflow;
  SERIAL_TIMEOUTS timeouts;
  ULONG modemStatus;

  DeviceState* partner;

  // Debug text (service device) and trace block (both).
  UCHAR traceBlock[flavour::traceBlockSize];
  LARGE_INTEGER traceTime;  // service device: time of the last stamp
  ULONG traceCount;         // service device: same-time counter of the stamps
  ULONG debugLength;
  char debugText[debugTextSize];
  PIRP pendingDebug;
  KSPIN_LOCK debugLock;     // port device (serial build)
  PKSPIN_LOCK debugLockInUse;
};

inline DeviceState* stateOf(PDEVICE_OBJECT device) { return static_cast<DeviceState*>(device->DeviceExtension); }

// --- Load, devices, registry parameters ---------------------------------

DRIVER_EXPORT DRIVER_INITIALIZE DriverEntry;
DRIVER_UNLOAD DriverUnload;
NTSTATUS createDevice(PDRIVER_OBJECT driver, PCUNICODE_STRING name, BOOLEAN isServiceDevice, DEVICE_TYPE type,
                      PDEVICE_OBJECT* device);
void deleteDevice(PDEVICE_OBJECT device);
// One REG_SZ value of an absolute key path; a copy of defaultText (when
// given) when the value cannot be read.
NTSTATUS queryStringValue(PCUNICODE_STRING keyPath, PCWSTR valueName, PCWSTR defaultText, PUNICODE_STRING result);

// --- Counted strings (buffers from the given pool, framework tag) -------

const ULONG countedStringTag = 0x76446d51;  // "QmDv"
NTSTATUS initCountedString(PUNICODE_STRING string, PCWSTR text, POOL_TYPE pool);
NTSTATUS appendCountedString(PUNICODE_STRING string, PCUNICODE_STRING tail, POOL_TYPE pool);
NTSTATUS concatCountedStrings(PUNICODE_STRING target, PCUNICODE_STRING first, PCUNICODE_STRING second,
                              POOL_TYPE pool);
// Position of pattern in text, searching forward from start, or backward
// when start is negative (-1 being the last character); the position counts
// from the start, or from the end (as a negative index) when fromEnd; -1 when
// absent.
LONG findInCountedString(PCUNICODE_STRING text, PCUNICODE_STRING pattern, LONG start, BOOLEAN fromEnd);
// Characters from index first to index last, inclusive.
NTSTATUS copySubstring(PCUNICODE_STRING text, LONG first, LONG last, POOL_TYPE pool, PUNICODE_STRING result);
void freeCountedString(PUNICODE_STRING string);

// --- Dispatch -------------------------------------------------------------

DRIVER_DISPATCH dispatchRequest;  // create, close, read, write, device control
DRIVER_DISPATCH queryInformation;
DRIVER_DISPATCH setInformation;
DRIVER_DISPATCH flushBuffers;
DRIVER_DISPATCH cleanupRequest;
NTSTATUS serviceDispatch(DeviceState* state, PIRP request);
NTSTATUS portDispatch(DeviceState* state, PIRP request);
// Completes a request.
NTSTATUS completeRequest(PIRP request, NTSTATUS status, ULONG_PTR information);
// What an application's request ends with once its connection is over: the
// device it was using is no longer there (ERROR_DEV_NOT_EXIST in Win32).
const NTSTATUS connectionLostStatus = STATUS_DEVICE_DOES_NOT_EXIST;
// Under the shared device lock: what a request of the device that is
// cancelled ends with. An application's request cancelled because its
// connection is over says so; any other says it was cancelled.
NTSTATUS cancelledStatus(const DeviceState* state);
// Completes a request that the dispatch routine ends itself, marking it so
// in the device's trace (step 1 at position 44) where the build traces it.
NTSTATUS completeFromDispatch(DeviceState* state, PIRP request, NTSTATUS status, ULONG_PTR information);

// The serial engine's control requests of the port device (the LON build
// answers none).
NTSTATUS portDeviceControl(DeviceState* state, PIRP request);

// --- The shared device lock --------------------------------------------------

void lockShared(DeviceState* state);    // PASSIVE_LEVEL callers
void unlockShared(DeviceState* state);
void lockSharedAtDpc(DeviceState* state);  // DISPATCH_LEVEL callers
void unlockSharedAtDpc(DeviceState* state);

// --- Queues, cancellation, timers ----------------------------------------------

void initQueue(RequestQueue* queue, StartRoutine start, PDEVICE_OBJECT device);
NTSTATUS startOrQueue(RequestQueue* queue, PIRP request, PDRIVER_CANCEL cancel);
void completeAndStartNext(RequestQueue* queue, PIRP request, NTSTATUS status, CCHAR boost);
void cancelQueued(RequestQueue* queue, PFILE_OBJECT file);
// Under the cancel spin lock: true for the one caller that takes the
// request's cancel routine away (its Cancel flag clear); that caller owns
// the request, completes it or gives it its routine back.
BOOLEAN claimRequest(PIRP request);
BOOLEAN rearmCancel(PIRP request, PDRIVER_CANCEL cancel);
void cancelNow(DeviceState* state, PIRP request, PDRIVER_CANCEL cancel);
DRIVER_CANCEL readCancel;
DRIVER_CANCEL writeCancel;

void initTimer(TimerRecord* record, PKDEFERRED_ROUTINE routine, DeviceState* state);
void armTimer(TimerRecord* record, ULONG milliseconds);
void disarmTimer(TimerRecord* record);
// At device deletion: cancels the timer whether armed or not.
void stopTimer(TimerRecord* record);
// In a time-out DPC, under the shared device lock: the timer is armed and
// its current arming has expired (which uses the arming up). A DPC left over
// from an earlier arming (already queued or running when the timer was
// armed again) finds the current arming not yet due, and must change nothing.
BOOLEAN timerDue(TimerRecord* record);

// Time-out DPCs of the transfer engine.
KDEFERRED_ROUTINE readTotalTimeoutDpc;
KDEFERRED_ROUTINE writeTotalTimeoutDpc;
KDEFERRED_ROUTINE readIntervalTimeoutDpc;  // serial build only

// The transfer cursors and the partner's completion (peers.cpp).
void forgetReadCursor(DeviceState* state);
void forgetWriteCursor(DeviceState* state);
// A finished write-queue request's Information: the bytes written for a
// write; 0 for the control requests the serial build queues as writes
// (IMMEDIATE_CHAR, XOFF_COUNTER), which return no bytes.
void setWrittenCount(PIRP request, ULONG written);
// Under the shared device lock: the current read is full, or has what it
// needs to complete on any byte.
bool readCompleteNow(DeviceState* reader);
// Under the shared device lock: the current write has handed over all it
// holds (a write of no bytes, once a read has taken it).
bool writeDrained(const DeviceState* writer);
// The end of a write start routine, entered under the shared device lock
// after the copy: a drained write completes; a write with bytes left stays
// current with its cancel routine back and, where the device's write
// time-outs ask for one, its timer. Releases the lock before completing.
void settleStartedWrite(DeviceState* device, PIRP request);
// Complete the device's current read or write when a copy by the partner
// finished it; take the shared device lock themselves.
void completePeerRead(DeviceState* reader);
void completePeerWrite(DeviceState* writer);

// Start routines of the transfer engine.
void FLAVOUR_START_WRITE(PDEVICE_OBJECT device, PIRP request);
void FLAVOUR_START_READ(PDEVICE_OBJECT device, PIRP request);

// --- Control channel -------------------------------------------------------------

const ULONG WriteClosed = contract::WriteClosed;
const ULONG WriteHandle = contract::WriteHandle;
const ULONG WriteOpened = contract::WriteOpened;
const ULONG GetDebug = contract::GetDebug;

// Ends the service's connection (WriteClosed, the service going away).
void endConnection(DeviceState* service);
NTSTATUS openPort(DeviceState* port, PIRP request);
NTSTATUS closePort(DeviceState* port, PIRP request);
// Ends a waiting wait-on-mask request of the given file object (any, when
// none is given) with the status (serial build; cleanup.cpp).
void endWaitRequest(DeviceState* state, PFILE_OBJECT file, NTSTATUS status);

// --- Debug text and trace block ----------------------------------------------------

void debugPrint(DeviceState* printer, const char* text);
// Formats with formatText, then debugPrint.
void debugPrintf(DeviceState* printer, const char* format, ...);
NTSTATUS getDebug(DeviceState* service, PIRP request);
// Ends a waiting GetDebug with STATUS_CANCELLED (cleanup of a service handle).
void endPendingDebug(DeviceState* service);

void traceSignature(DeviceState* state, const char* signature);
void traceStamp(DeviceState* state, ULONG position);
void traceStep(DeviceState* state, ULONG position, ULONG value);

// Trace positions.
const ULONG traceDispatchStamp = 32;
const ULONG traceMajorFunction = 36;
const ULONG tracePath = 40;
const ULONG traceCompletion = 44;
// Positions of the transfer engines.
const ULONG traceStartRead = 48;        // stamps at 48 and 56, step at 52
const ULONG traceStartWrite = 64;       // stamps at 64 and 72, step at 68
const ULONG traceCompletePeerRead = 80; // stamps at 80 and 88, step at 84
const ULONG traceCompletePeerWrite = 96;  // stamps at 96 and 104, step at 100
const ULONG traceCopy = 112;            // stamp at 112, step at 116
// Positions of the time-out DPCs (LON build).
const ULONG traceWriteTimeout = 128;  // stamp at 128, step at 132
const ULONG traceReadTimeout = 144;   // stamp at 144, step at 148

// A bounded printf for driver code: %d %u %x %X %s %c %% with an optional
// 0 flag and width; answers the length written (the text is always ended).
ULONG formatText(char* out, ULONG size, const char* format, ...);
ULONG formatTextList(char* out, ULONG size, const char* format, __builtin_va_list arguments);
