// The device channel: the service device of the driver, its overlapped reads
// and writes, and the four private control requests.
#pragma once

#include "contract.h"
#include "tunnel.h"

// The private control codes (device type 0x8000, buffered, any access).
const DWORD WriteClosedCode = contract::WriteClosed;
const DWORD WriteHandleCode = contract::WriteHandle;
const DWORD WriteOpenedCode = contract::WriteOpened;
const DWORD GetDebugCode = contract::GetDebug;

// Opens the device, creates the events, hands openEvent to the driver.
// 1 when all of it succeeded, else 0 (nothing is closed again).
int setupDeviceChannel(TunnelData* data);

// Device reads and writes (the flavour's ReadBroxPort/ReadDormestPort,
// WriteBroxPort/WriteDormestPort): 1 with the byte count, 0 on failure.
int ReadTunnelPort(TunnelData* data, char* buffer, DWORD count, DWORD* bytesRead);

// ReadTunnelPort in two halves, so that writeThread keeps several device
// reads outstanding while it sends the bytes of the one before: the driver
// then has somewhere to put the application's bytes at once (its queue
// completes them in the order issued), and cancels the read when the
// application closes the port, which ends a send that the station does not
// take. Each read completes on its own event, `done`; a hand-set readEvent
// (a stop, a lost connection) ends the wait for any of them.
struct PortRead {
  OVERLAPPED overlapped;
  BOOL doneAtOnce;   // completed (or failed) when it was issued
  BOOL succeeded;    // with doneAtOnce
  DWORD bytes;       // with doneAtOnce
  DWORD error;       // with doneAtOnce
};
void beginPortRead(TunnelData* data, PortRead* read, char* buffer, DWORD count, HANDLE done);
// True once the read has ended with a failure; does not wait.
bool portReadFailed(TunnelData* data, PortRead* read);
// True once the read has ended with success, with its count; does not wait.
bool portReadSucceeded(TunnelData* data, PortRead* read, DWORD* bytesRead);
// Waits for the read (a stop ends the wait and cancels it): ReadTunnelPort's
// result and messages.
int endPortRead(TunnelData* data, PortRead* read, DWORD* bytesRead);
// Ends a read whose bytes are no longer wanted (the tunnel stops): cancels it
// and waits until the driver has let go of it.
void abandonPortRead(TunnelData* data, PortRead* read);

// WriteTunnelPort in two halves, so that readThread receives the next bytes
// while the driver still holds the ones before (its queue hands them to the
// application in the order issued). Each write completes on its own event;
// a hand-set writeEvent ends the wait once readStop is set.
struct PortWrite {
  OVERLAPPED overlapped;
  BOOL pending = FALSE;  // issued and not yet ended
};
// 1 when the write was issued (or done at once), else 0 with the refusal
// reported. `buffer` must stay put until endPortWrite.
int beginPortWrite(TunnelData* data, PortWrite* write, const char* buffer, DWORD count, HANDLE done);
// Waits for the write (readStop ends the wait and cancels it): 1 with the
// count the driver took, else 0 with the failure reported.
int endPortWrite(TunnelData* data, PortWrite* write, DWORD* bytesWritten);
int WriteTunnelPort(TunnelData* data, const char* buffer, DWORD count, DWORD* bytesWritten);

// Auto-reset events for requests in flight, one per request, made for a
// connection: true when all `count` were made (else none are left).
bool createRequestEvents(HANDLE* events, int count);
void closeRequestEvents(HANDLE* events, int count);

int WriteHandle(TunnelData* data);
int WriteOpened(TunnelData* data, DWORD value);
int WriteClosed(TunnelData* data);
// Fills the buffer with the driver's debug text (it waits until there is
// some, or until debugEvent is set by hand).
int GetDebug(TunnelData* data, char* buffer, DWORD size);
