#include "application.h"

#include <stdio.h>
#include <string.h>

#include "win32api.h"

namespace {

// Waits up to timeoutMs for `length` bytes; answers how many came.
DWORD readAnswer(HANDLE port, char* buffer, DWORD length, DWORD timeoutMs) {
  DWORD got = 0;
  DWORD started = GetTickCount();
  while (got < length && GetTickCount() - started < timeoutMs) {
    DWORD n = 0;
    if (!ReadFile(port, buffer + got, length - got, &n, nullptr)) break;
    got += n;
  }
  return got;
}

}  // namespace

int runSerialApplication(const char* portPath, int lineCount, char** lines) {
  printf("application: opening %s (the tunnel connects to the station now)\n", portPath);
  fflush(stdout);
  HANDLE port = CreateFileA(portPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    printf("application: the open failed, error %lu\n", (unsigned long)GetLastError());
    return 1;
  }
  // Reads give what has arrived, or wait up to 500 ms for a first byte.
  COMMTIMEOUTS timeouts = {MAXDWORD, MAXDWORD, 500, 0, 5000};
  SetCommTimeouts(port, &timeouts);

  int failed = 0;
  for (int i = 0; i < lineCount; ++i) {
    char line[512];
    int length = snprintf(line, sizeof line, "%s\r\n", lines[i]);
    if (length < 0 || length >= (int)sizeof line) length = (int)sizeof line - 1;
    DWORD written = 0;
    printf("application: sent     \"%s\"\n", lines[i]);
    fflush(stdout);
    if (!WriteFile(port, line, (DWORD)length, &written, nullptr) || written != (DWORD)length) {
      printf("application: the write failed, error %lu\n", (unsigned long)GetLastError());
      failed = 1;
      break;
    }
    char answer[512];
    DWORD got = readAnswer(port, answer, (DWORD)length, 5000);
    bool whole = got == (DWORD)length && memcmp(answer, line, got) == 0;
    printf("application: received \"%.*s\"%s\n", (int)(got >= 2 ? got - 2 : got), answer, whole ? "" : " (incomplete)");
    fflush(stdout);
    if (!whole) failed = 1;
  }
  CloseHandle(port);
  printf("application: closed the port (the tunnel disconnects)\n");
  fflush(stdout);
  return failed;
}
