// Start and stop of the tunnel, in their fixed order.
#include <stdarg.h>
#include <stdio.h>

#include "channel.h"
#include "edition.h"
#include "stationio.h"

volatile LONG readStop = 0;
volatile LONG writeStop = 0;
volatile LONG debugStop = 0;

namespace {

const DWORD noThreadId = (DWORD)-1;

// How often a stop looks for the windows of a thread it waits for.
const DWORD windowPollMs = 50;

// Set with readStop: the pauses of pingThread wait on it (manual reset).
HANDLE readStopEvent = nullptr;

// The current connection's loss has been reported.
volatile LONG lossReported = 0;

// When the last connection to the station ended (GetTickCount); writeThread's.
DWORD lastTunnelClosed = 0;
bool anyTunnelClosed = false;

void startThread(LPTHREAD_START_ROUTINE body, TunnelData* data, HANDLE* handle, DWORD* id) {
  *handle = CreateThread(nullptr, 0, body, data, 0, id);
  if (*handle == nullptr) *id = noThreadId;
}

// Each box or dialog the thread has open is answered as its Cancel would be.
BOOL CALLBACK cancelWindow(HWND window, LPARAM) {
  PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
  return TRUE;
}

// A thread that may wait on a person (a failure box, the logon dialog, the
// connection list) must not hold the stop: while it has not ended, what it
// has open is cancelled, also a box it opens just after the stop began.
void joinThreadAnsweringItsWindows(HANDLE handle, DWORD id) {
  while (WaitForSingleObject(handle, windowPollMs) == WAIT_TIMEOUT) EnumThreadWindows(id, cancelWindow, 0);
}

void joinThread(HANDLE* handle, DWORD* id, const char* closeMessage) {
  WaitForSingleObject(*handle, INFINITE);
  BOOL closed = CloseHandle(*handle);
  if (!closed) tunnelPrint(closeMessage, (int)closed, (int)GetLastError());
  *handle = nullptr;
  *id = noThreadId;
}

}  // namespace

void setReadStop() {
  setFlag(&readStop, 1);
  if (readStopEvent != nullptr) SetEvent(readStopEvent);
}

void connectionLost(TunnelData* data, const char* causeFormat, ...) {
  if (__atomic_exchange_n(&lossReported, 1, __ATOMIC_ACQ_REL) != 0) return;
  char cause[160];
  va_list arguments;
  va_start(arguments, causeFormat);
  vsnprintf(cause, sizeof cause, causeFormat, arguments);
  va_end(arguments);
  tunnelFailure("connection to the station lost: %s\n", cause);
  setReadStop();
  // readThread's receive ends at once, and the pump's wait for the
  // application's bytes; both look at readStop.
  shutdown(data->socket, SD_BOTH);
  SetEvent(data->readEvent);
}

bool tunnelClosedWithin(DWORD ms) { return anyTunnelClosed && GetTickCount() - lastTunnelClosed < ms; }

void pauseUnlessReadStop(DWORD ms) {
  if (flagSet(&readStop)) return;
  if (readStopEvent == nullptr || WaitForSingleObject(readStopEvent, ms) == WAIT_FAILED) Sleep(ms);
}

bool debugTextShown(const TunnelData* data) { return data->consoleMode || debugTextInServiceMode(); }

int tunnelStart(TunnelData* data) {
  if (readStopEvent == nullptr) readStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  data->socket = INVALID_SOCKET;
  if (!setupDeviceChannel(data)) return 0;
  if (!presentPort()) {
    CloseHandle(data->device);
    data->device = INVALID_HANDLE_VALUE;
    return 0;
  }
  data->readThreadHandle = data->pingThreadHandle = nullptr;
  data->readThreadId = data->pingThreadId = noThreadId;
  // Cleared before the threads exist, so that a stop that comes before a
  // thread has run is not undone by it.
  setFlag(&writeStop, 0);
  setFlag(&debugStop, 0);
  startThread(writeThread, data, &data->writeThreadHandle, &data->writeThreadId);
  if (debugTextShown(data)) {
    startThread(debugThread, data, &data->debugThreadHandle, &data->debugThreadId);
  }
  return 1;
}

int tunnelStop(TunnelData* data) {
  // Other programs' way to the port goes first: their sessions close the
  // port as an application's close would.
  withdrawPort();
  stopWriteThread(data);
  stopReadThread(data);
  if (debugTextShown(data)) stopDebugThread(data);
  CloseHandle(data->device);
  data->device = INVALID_HANDLE_VALUE;
  return 1;
}

void startConnectionThreads(TunnelData* data) {
  setFlag(&lossReported, 0);
  setFlag(&readStop, 0);
  if (readStopEvent != nullptr) ResetEvent(readStopEvent);
  startThread(readThread, data, &data->readThreadHandle, &data->readThreadId);
  startThread(pingThread, data, &data->pingThreadHandle, &data->pingThreadId);
}

void stopWriteThread(TunnelData* data) {
  tunnelPrint("in stopWriteThread\n");
  setFlag(&writeStop, 1);
  SetEvent(data->openEvent);
  if (data->writeThreadHandle == nullptr) return;
  // writeThread may sit in a device read that an idle application never
  // satisfies: a hand-set readEvent ends that wait and the read is
  // cancelled (a read issued after this sees writeStop instead).
  SetEvent(data->readEvent);
  joinThreadAnsweringItsWindows(data->writeThreadHandle, data->writeThreadId);
  joinThread(&data->writeThreadHandle, &data->writeThreadId, "CloseHandle(writeThreadHandle) returned %d error %d \n");
}

void stopReadThread(TunnelData* data) {
  tunnelPrint("in stopReadThread\n");
  setReadStop();
  // The socket is closed only once readThread is gone, so that it never
  // receives on a socket number that a new socket may already have taken.
  if (data->socket != INVALID_SOCKET) beginClosingTunnel(data->socket);
  WriteClosed(data);
  if (data->readThreadHandle != nullptr) {
    if (flavour::stopWakesReadThreadsWrite) SetEvent(data->writeEvent);  // ends a wait for a device write
    joinThread(&data->readThreadHandle, &data->readThreadId, "CloseHandle(readThreadHandle) returned %d error %d \n");
  }
  if (data->socket != INVALID_SOCKET) {
    closeTunnel(data->socket);
    data->socket = INVALID_SOCKET;
    lastTunnelClosed = GetTickCount();
    anyTunnelClosed = true;
    tunnelEvent("station %s: tunnel closed", data->host);
  }
  // Released whenever a connection is taken down, even one whose readThread
  // could not start; an empty list makes this a no-op.
  freeResponse(&data->response);
  if (data->pingThreadHandle != nullptr) {
    joinThread(&data->pingThreadHandle, &data->pingThreadId, "CloseHandle(pingThreadHandle) returned %d error %d \n");
  }
}

void stopDebugThread(TunnelData* data) {
  tunnelPrint("in stopDebugThread\n");
  if (data->debugThreadHandle == nullptr) return;
  setFlag(&debugStop, 1);
  SetEvent(data->debugEvent);
  joinThread(&data->debugThreadHandle, &data->debugThreadId, "CloseHandle(debugThreadHandle) returned %d error %d \n");
}
