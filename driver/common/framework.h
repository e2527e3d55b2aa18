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
  // The current read has taken from a write (serial: some bytes; LON: a
  // message, which a read holds one of).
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

// How to read the declarations below. Each says the IRQL it runs at and the
// locks around it:
//   passive      PASSIVE_LEVEL: it may wait and touch pageable memory;
//   <= dispatch  PASSIVE_LEVEL or DISPATCH_LEVEL;
//   dispatch     DISPATCH_LEVEL only (DPCs, start and cancel routines).
//   holds L      the caller holds lock L on entry, and still does on return
//                unless it says it releases it;
//   takes L      it takes and releases L itself: the caller must not hold L,
//                nor a lock that comes after L in the order below;
//   no lock      the caller holds none of the driver's locks (it completes
//                requests, whose completion may call back into the driver).
// Lock order, never taken the other way round: the shared device lock, then
// the debug lock (the serial build's own; the LON build's debug lock is the
// shared device lock, so there it is never taken under it), then the cancel
// spin lock.

// --- Load, devices, registry parameters ---------------------------------
// All passive, no lock: they run at load and unload.

DRIVER_EXPORT DRIVER_INITIALIZE DriverEntry;
DRIVER_UNLOAD DriverUnload;
NTSTATUS createDevice(PDRIVER_OBJECT driver, PCUNICODE_STRING name, BOOLEAN isServiceDevice, DEVICE_TYPE type,
                      PDEVICE_OBJECT* device);
void deleteDevice(PDEVICE_OBJECT device);
// One REG_SZ value of an absolute key path; a copy of defaultText (when
// given) when the value cannot be read. STATUS_SUCCESS with the value or the
// default; otherwise the registry's or the allocation's failure, result empty.
NTSTATUS queryStringValue(PCUNICODE_STRING keyPath, PCWSTR valueName, PCWSTR defaultText, PUNICODE_STRING result);

// --- Counted strings (buffers from the given pool, framework tag) -------
// No lock; passive with PagedPool, <= dispatch with NonPagedPool. Those that
// answer an NTSTATUS fail only with STATUS_INSUFFICIENT_RESOURCES, or, for
// copySubstring, STATUS_INVALID_PARAMETER for a range outside the text; a
// string they failed to make is left empty.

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
// The dispatch routines: passive, no lock. Each answers the status it
// completed the request with, or STATUS_PENDING for one it queued or held
// (which is then completed exactly once, later, by whoever claims it).

DRIVER_DISPATCH dispatchRequest;  // create, close, read, write, device control
DRIVER_DISPATCH queryInformation;
DRIVER_DISPATCH setInformation;
DRIVER_DISPATCH flushBuffers;
DRIVER_DISPATCH cleanupRequest;
NTSTATUS serviceDispatch(DeviceState* state, PIRP request);
NTSTATUS portDispatch(DeviceState* state, PIRP request);
// Completes a request and answers its status. <= dispatch, no lock.
NTSTATUS completeRequest(PIRP request, NTSTATUS status, ULONG_PTR information);
// What an application's request ends with once its connection is over: the
// device it was using is no longer there (ERROR_DEV_NOT_EXIST in Win32).
const NTSTATUS connectionLostStatus = STATUS_DEVICE_DOES_NOT_EXIST;
// What a request of the device that is cancelled ends with: an
// application's request cancelled because its connection is over says so;
// any other says it was cancelled. <= dispatch; holds the shared device lock.
NTSTATUS cancelledStatus(const DeviceState* state);
// Completes a request that the dispatch routine ends itself, marking it so
// in the device's trace (step 1 at position 44) where the build traces it.
// Passive, no lock; answers the status.
NTSTATUS completeFromDispatch(DeviceState* state, PIRP request, NTSTATUS status, ULONG_PTR information);

// The serial engine's control requests of the port device (the LON build
// answers none). Passive, no lock; answers as a dispatch routine.
NTSTATUS portDeviceControl(DeviceState* state, PIRP request);

// --- The shared device lock --------------------------------------------------
// One spin lock for both devices of the pair (the port device's). lockShared
// raises to DISPATCH_LEVEL from <= dispatch and keeps the IRQL to go back to
// in the lock's owner; unlockShared goes back to it. The AtDpc pair is for
// code already at DISPATCH_LEVEL. Neither is re-entrant.

void lockShared(DeviceState* state);
void unlockShared(DeviceState* state);
void lockSharedAtDpc(DeviceState* state);
void unlockSharedAtDpc(DeviceState* state);

// --- Queues, cancellation, timers ----------------------------------------------

// Passive, at device creation.
void initQueue(RequestQueue* queue, StartRoutine start, PDEVICE_OBJECT device);
// Queues a read or write, or makes it current and runs the start routine.
// One already cancelled, or outside the connection, is completed at once
// (with cancelledStatus). Always answers STATUS_PENDING. <= dispatch, no
// lock; takes the shared device lock, then the cancel spin lock.
NTSTATUS startOrQueue(RequestQueue* queue, PIRP request, PDRIVER_CANCEL cancel);
// Ends the queue's current request, which the caller has claimed (it has no
// cancel routine), with the status (cancelledStatus if it was cancelled
// meanwhile), and starts the next. <= dispatch, no lock; takes the shared
// device lock, then the cancel spin lock.
void completeAndStartNext(RequestQueue* queue, PIRP request, NTSTATUS status, CCHAR boost);
// Cancels the queue's requests of a file object (all when none is given):
// the waiting ones and the current one, through their cancel routines.
// <= dispatch, no lock; takes the cancel spin lock (the cancel routines then
// take the shared device lock).
void cancelQueued(RequestQueue* queue, PFILE_OBJECT file);
// True for the one caller that takes the request's cancel routine away (its
// Cancel flag clear); that caller owns the request, completes it or gives it
// its routine back. False for a null request, or one a cancel or another
// claim already has. <= dispatch; takes the cancel spin lock (so it may be
// called holding the shared device lock or the debug lock).
BOOLEAN claimRequest(PIRP request);
// Gives a claimed request its cancel routine back: TRUE when it is
// cancellable again; FALSE when it was cancelled meanwhile, when the caller
// still owns it and must end it (cancelNow). Locks as claimRequest.
BOOLEAN rearmCancel(PIRP request, PDRIVER_CANCEL cancel);
// Ends a claimed request that was cancelled meanwhile, through its cancel
// routine. <= dispatch, no lock; takes the cancel spin lock.
void cancelNow(DeviceState* state, PIRP request, PDRIVER_CANCEL cancel);
// The cancel routines of the read and write queues: dispatch, entered
// holding the cancel spin lock, which they release; then take the shared
// device lock and complete the request (the current one through
// completeAndStartNext).
DRIVER_CANCEL readCancel;
DRIVER_CANCEL writeCancel;

// Passive, at device creation.
void initTimer(TimerRecord* record, PKDEFERRED_ROUTINE routine, DeviceState* state);
// Arms the timer for its device's current request. <= dispatch; holds the
// shared device lock (it writes the arming's due times).
void armTimer(TimerRecord* record, ULONG milliseconds);
// Disarms an armed timer (an expired one is left alone). <= dispatch; any
// lock or none.
void disarmTimer(TimerRecord* record);
// At device deletion: cancels the timer whether armed or not. Passive.
void stopTimer(TimerRecord* record);
// In a time-out DPC: the timer is armed and its current arming has expired
// (which uses the arming up). A DPC left over from an earlier arming
// (already queued or running when the timer was armed again) finds the
// current arming not yet due, and must change nothing. Dispatch; holds the
// shared device lock.
BOOLEAN timerDue(TimerRecord* record);

// Time-out DPCs of the transfer engine: dispatch, no lock on entry; each
// takes the shared device lock, and completes its request after releasing it.
KDEFERRED_ROUTINE readTotalTimeoutDpc;
KDEFERRED_ROUTINE writeTotalTimeoutDpc;
KDEFERRED_ROUTINE readIntervalTimeoutDpc;  // serial build only

// The transfer cursors and the partner's completion (peers.cpp). Unless said
// otherwise: <= dispatch, holds the shared device lock.
void forgetReadCursor(DeviceState* state);
void forgetWriteCursor(DeviceState* state);
// A finished write-queue request's Information: the bytes written for a
// write; 0 for the control requests the serial build queues as writes
// (IMMEDIATE_CHAR, XOFF_COUNTER), which return no bytes. Any lock or none:
// the caller owns the request.
void setWrittenCount(PIRP request, ULONG written);
// The current read has taken from a write and is full, or has what it
// needs to complete on any byte.
bool readCompleteNow(DeviceState* reader);
// The current write has handed over all it holds (a write of no bytes, once
// a read has taken it).
bool writeDrained(const DeviceState* writer);
// Complete the device's current read or write when a copy by the partner
// finished it. <= dispatch, no lock; take the shared device lock.
void completePeerRead(DeviceState* reader);
void completePeerWrite(DeviceState* writer);

// The start routines of the transfer engine (StartRoutine: dispatch, holding
// the shared device lock, which they release), and the steps they share.
void FLAVOUR_START_WRITE(PDEVICE_OBJECT device, PIRP request);
void FLAVOUR_START_READ(PDEVICE_OBJECT device, PIRP request);
// A start routine's beginning: its stamps and first step at the routine's
// trace position (with its debug text where the build prints it), and the
// request claimed. False when the request was being cancelled: the lock is
// released and its cancel routine ends it; the routine returns at once.
bool claimStarted(DeviceState* device, PIRP request, ULONG position, const char* debugText);
// A started read that completes at once with what it has: releases the lock
// and completes it (then debugText where the build prints it).
void completeStartedRead(DeviceState* device, PIRP request, const char* debugText);
// A started read that waits (its timers already armed): cancellable again,
// or, when it was cancelled meanwhile, ended. Releases the lock.
void parkStartedRead(DeviceState* device, PIRP request);
// The end of a write start routine, entered after the copy: a drained write
// completes; a write with bytes left stays current with its cancel routine
// back and, where the device's write time-outs ask for one, its timer.
// Releases the lock before completing.
void settleStartedWrite(DeviceState* device, PIRP request);

// --- Control channel -------------------------------------------------------------

const ULONG WriteClosed = contract::WriteClosed;
const ULONG WriteHandle = contract::WriteHandle;
const ULONG WriteOpened = contract::WriteOpened;
const ULONG GetDebug = contract::GetDebug;

// Ends the service's connection (WriteClosed, the service going away).
// Passive, no lock.
void endConnection(DeviceState* service);
// The port's create and close: passive, no lock; answer as dispatch
// routines (a first open is held: STATUS_PENDING).
NTSTATUS openPort(DeviceState* port, PIRP request);
NTSTATUS closePort(DeviceState* port, PIRP request);
// Ends a waiting wait-on-mask request of the given file object (any, when
// none is given) with the status (serial build; cleanup.cpp). <= dispatch,
// no lock; takes the shared device lock, then the cancel spin lock.
void endWaitRequest(DeviceState* state, PFILE_OBJECT file, NTSTATUS status);

// --- Debug text and trace block ----------------------------------------------------

// Adds a line to the debug text and hands the text to a waiting GetDebug.
// <= dispatch; takes the debug lock, then the cancel spin lock. The serial
// build calls it holding the shared device lock too; the LON build, whose
// debug lock is that lock, never does (and prints no verbose text).
void debugPrint(DeviceState* printer, const char* text);
// Formats with formatText, then debugPrint.
void debugPrintf(DeviceState* printer, const char* format, ...);
// The service's GetDebug: passive, no lock; answers as a dispatch routine.
NTSTATUS getDebug(DeviceState* service, PIRP request);
// Ends a waiting GetDebug with STATUS_CANCELLED (cleanup of a service
// handle). Passive, no lock.
void endPendingDebug(DeviceState* service);

// The trace block is written without a lock, a byte at a time: any IRQL,
// any lock or none.
void traceSignature(DeviceState* state, const char* signature);
void traceStamp(DeviceState* state, ULONG position);
void traceStep(DeviceState* state, ULONG position, ULONG value);

// Trace positions.
const ULONG traceDispatchStamp = 32;
const ULONG traceMajorFunction = 36;
const ULONG tracePath = 40;
const ULONG traceCompletion = 44;
// Positions of the transfer engines. Each routine has a stamp where it
// starts, one once it has begun, and a step between them that counts its
// branches in the order the routine meets them (1 entered, 2 the request was
// being cancelled, ...; the last one where it returns).
const ULONG traceStartRead = 48;        // stamps at 48 and 56, step at 52
const ULONG traceStartWrite = 64;       // stamps at 64 and 72, step at 68
const ULONG traceCompletePeerRead = 80; // stamps at 80 and 88, step at 84
const ULONG traceCompletePeerWrite = 96;  // stamps at 96 and 104, step at 100
const ULONG traceCopy = 112;            // stamp at 112, step at 116
// Positions of the time-out DPCs (LON build).
const ULONG traceWriteTimeout = 128;  // stamp at 128, step at 132
const ULONG traceReadTimeout = 144;   // stamp at 144, step at 148

// The path codes at tracePath: which way a request went through dispatch.
// The service device's control requests have theirs (5 to 9), and the serial
// build's port control requests theirs (serial/control.cpp).
const ULONG tracePathEntered = 0;
const ULONG tracePathCreate = 1;
const ULONG tracePathClose = 2;
const ULONG tracePathWrite = 3;
const ULONG tracePathRead = 4;
const ULONG tracePathPortControlRefused = 5;  // LON build: the port answers no control request
const ULONG tracePathWriteClosed = 5;
const ULONG tracePathWriteHandle = 6;
const ULONG tracePathWriteOpened = 7;
const ULONG tracePathGetDebug = 8;  // and the service's SET_TIMEOUTS
const ULONG tracePathOther = 9;
// Added to tracePathClose for the port's last close where the build marks
// it apart (flavour::tracesLastCloseApart): 258.
const ULONG tracePathLastCloseMark = 0x100;

// A bounded printf for driver code: %d %u %x %X %s %c %% with an optional
// 0 flag and width; answers the length written, without the NUL (the text
// is always ended). Any IRQL, no lock.
ULONG formatText(char* out, ULONG size, const char* format, ...);
ULONG formatTextList(char* out, ULONG size, const char* format, __builtin_va_list arguments);
