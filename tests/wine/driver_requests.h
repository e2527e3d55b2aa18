// Requests of the Windows driver tests: a held open on a thread of its own,
// a control request waited for, and an overlapped transfer with its event.
#pragma once

#include <stdio.h>
#include <string.h>

#include "contract.h"
#include "win32api.h"

namespace {

const DWORD WriteClosed = contract::WriteClosed;
const DWORD WriteHandle = contract::WriteHandle;
const DWORD WriteOpened = contract::WriteOpened;

struct Opener {
  char name[64];
  HANDLE handle;
};

DWORD WINAPI openPort(LPVOID parameter) {
  Opener* o = (Opener*)parameter;
  o->handle = CreateFileA(o->name, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
  return 0;
}

bool control(HANDLE h, DWORD code, void* input, DWORD inputLength) {
  OVERLAPPED ov = {};
  ov.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
  DWORD n = 0;
  BOOL ok = DeviceIoControl(h, code, input, inputLength, NULL, 0, &n, &ov);
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(h, &ov, &n, TRUE);
  CloseHandle(ov.hEvent);
  return ok != FALSE;
}

// An overlapped transfer with its own event.
struct Transfer {
  OVERLAPPED ov;
  char buffer[2048];
  Transfer() {
    memset(&ov, 0, sizeof ov);
    ov.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
  }
  ~Transfer() { CloseHandle(ov.hEvent); }
  void read(HANDLE h, DWORD length) { ReadFile(h, buffer, length, NULL, &ov); }
  void write(HANDLE h, const char* text) {
    strcpy(buffer, text);
    WriteFile(h, buffer, (DWORD)strlen(text), NULL, &ov);
  }
  DWORD finish(HANDLE h, BOOL* ok) {
    DWORD n = 0;
    *ok = GetOverlappedResult(h, &ov, &n, TRUE);
    return n;
  }
};

// The service's side of the open handshake, with the Wine differences of
// the file comment of serial_wine_test.cpp: hands over the named event (with
// a handle value beyond any the driver host has), opens the port named
// `port` ("COM29") on a thread, and answers the held open. The port's
// handle, or none.
// The spacer events and the open event stay open until the process ends.
HANDLE handleSpacers[400];

HANDLE openHeldPort(HANDLE service, const char* eventName, const char* port) {
  for (int i = 0; i < 400; ++i) handleSpacers[i] = CreateEventA(NULL, TRUE, FALSE, NULL);
  HANDLE openEvent = CreateEventA(NULL, TRUE, FALSE, eventName);
  DWORD handleValue = (DWORD)(ULONG_PTR)openEvent;
  if (!control(service, WriteHandle, &handleValue, 4)) printf("note: WriteHandle refused (Wine)\n");

  // The application's first open is held until the service answers.
  static Opener opener;
  snprintf(opener.name, sizeof opener.name, "\\\\.\\%s", port);
  opener.handle = NULL;
  HANDLE thread = CreateThread(NULL, 0, openPort, &opener, 0, NULL);
  if (WaitForSingleObject(openEvent, 2000) != WAIT_OBJECT_0) printf("note: open event not signalled (Wine)\n");
  if (WaitForSingleObject(thread, 200) == WAIT_OBJECT_0) printf("note: the held open returned at once (Wine)\n");
  DWORD connected = 1;
  if (!control(service, WriteOpened, &connected, 4)) printf("WriteOpened failed\n");
  if (WaitForSingleObject(thread, 5000) != WAIT_OBJECT_0) printf("the open did not return\n");
  CloseHandle(thread);
  return opener.handle;
}

}  // namespace
