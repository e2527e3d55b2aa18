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

// ReadTunnelPort in two halves, so that writeThread keeps the next device
// read outstanding while it sends the bytes of the one before: the driver
// then has somewhere to put the application's bytes at once, and cancels
// the read when the application closes the port, which ends a send that the
// station does not take. One read at a time (it completes on readEvent).
struct PortRead {
  OVERLAPPED overlapped;
  BOOL doneAtOnce;   // completed (or failed) when it was issued
  BOOL succeeded;    // with doneAtOnce
  DWORD bytes;       // with doneAtOnce
  DWORD error;       // with doneAtOnce
};
void beginPortRead(TunnelData* data, PortRead* read, char* buffer, DWORD count);
// True once the read has ended with a failure; does not wait.
bool portReadFailed(TunnelData* data, PortRead* read);
// Waits for the read (a stop ends the wait and cancels it): ReadTunnelPort's
// result and messages.
int endPortRead(TunnelData* data, PortRead* read, DWORD* bytesRead);
// Ends a read whose bytes are no longer wanted (the tunnel stops): cancels it
// and waits until the driver has let go of it.
void abandonPortRead(TunnelData* data, PortRead* read);
int WriteTunnelPort(TunnelData* data, const char* buffer, DWORD count, DWORD* bytesWritten);

int WriteHandle(TunnelData* data);
int WriteOpened(TunnelData* data, DWORD value);
int WriteClosed(TunnelData* data);
// Fills the buffer with the driver's debug text (it waits until there is
// some, or until debugEvent is set by hand).
int GetDebug(TunnelData* data, char* buffer, DWORD size);
