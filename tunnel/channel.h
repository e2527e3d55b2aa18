// The device channel: the service device of the driver, its overlapped reads
// and writes, and the four private control requests.
#pragma once

#include "tunnel.h"

// The private control codes (device type 0x8000, buffered, any access).
const DWORD WriteClosedCode = 0x80000004;
const DWORD WriteHandleCode = 0x80000008;
const DWORD WriteOpenedCode = 0x8000000C;
const DWORD GetDebugCode = 0x80000010;

// Opens the device, creates the events, hands openEvent to the driver.
// 1 when all of it succeeded, else 0 (nothing is closed again).
int setupDeviceChannel(TunnelData* data);

// Device reads and writes (ReadBroxPort/ReadDormestPort, WriteBroxPort/
// WriteDormestPort): 1 with the byte count, 0 on failure.
int ReadTunnelPort(TunnelData* data, char* buffer, DWORD count, DWORD* bytesRead);
int WriteTunnelPort(TunnelData* data, const char* buffer, DWORD count, DWORD* bytesWritten);

int WriteHandle(TunnelData* data);
int WriteOpened(TunnelData* data, DWORD value);
int WriteClosed(TunnelData* data);
// Fills the buffer with the driver's debug text (it waits until there is
// some, or until debugEvent is set by hand).
int GetDebug(TunnelData* data, char* buffer, DWORD size);
