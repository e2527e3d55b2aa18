// brox.sys under Wine: this program plays the tunnel service on \\.\BROX0
// and an application on the LON port named in its argument. Messages go both
// ways whole, an application read fails after LonTimeout (the run sets 300 ms),
// and the last close fails the service's read. The Wine differences of the
// handshake are those of serial_wine_test.cpp.
#include <string.h>

#include "contract.h"
#include "check.h"
#include "driver_requests.h"
#include "win32api.h"

int main(int argc, char** argv) {
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc != 2) {
    printf("usage: lon_wine_test LONn\n");
    return 2;
  }
  HANDLE service = CreateFileA(contract::lon.serviceDevicePath, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, NULL);
  CHECK(service != INVALID_HANDLE_VALUE);
  if (service == INVALID_HANDLE_VALUE) return checkResult("lon_wine_test");
  HANDLE port = openHeldPort(service, contract::lon.openEvent, argv[1]);
  CHECK(port != INVALID_HANDLE_VALUE && port != NULL);
  if (port == INVALID_HANDLE_VALUE || port == NULL) return checkResult("lon_wine_test");

  // Application to service: each service read is one message.
  {
    const char* messages[] = {"first message", "second, longer message"};
    for (const char* message : messages) {
      Transfer serviceRead, portWrite;
      portWrite.write(port, message);
      serviceRead.read(service, 2047);
      BOOL ok;
      DWORD n = serviceRead.finish(service, &ok);
      CHECK(ok);
      CHECK_EQ_INT(strlen(message), n);
      CHECK(memcmp(serviceRead.buffer, message, n) == 0);
      n = portWrite.finish(port, &ok);
      CHECK(ok);
      CHECK_EQ_INT(strlen(message), n);
    }
  }
  printf("application to service done\n");

  // Service to application: two writes, two reads, never run together.
  {
    Transfer first, second;
    first.write(service, "abc");
    second.write(service, "defgh");
    const char* expected[] = {"abc", "defgh"};
    for (const char* message : expected) {
      Transfer portRead;
      portRead.read(port, 255);
      BOOL ok;
      DWORD n = portRead.finish(port, &ok);
      CHECK(ok);
      CHECK_EQ_INT(strlen(message), n);
      CHECK(memcmp(portRead.buffer, message, n) == 0);
    }
    BOOL ok;
    first.finish(service, &ok);
    CHECK(ok);
    second.finish(service, &ok);
    CHECK(ok);
  }
  printf("service to application done\n");

  // Nothing to read: the read fails after LonTimeout with no bytes.
  {
    Transfer portRead;
    DWORD started = GetTickCount();
    portRead.read(port, 255);
    BOOL ok;
    DWORD n = portRead.finish(port, &ok);
    DWORD took = GetTickCount() - started;
    CHECK(!ok);
    CHECK_EQ_INT(0, n);
    CHECK(took >= 250);
    CHECK(took < 5000);
    printf("the read failed after %lu ms, error %lu\n", (unsigned long)took, (unsigned long)GetLastError());
  }

  // The last close of the port fails the service's waiting read.
  {
    Transfer serviceRead;
    serviceRead.read(service, 2047);
    CloseHandle(port);
    BOOL ok;
    serviceRead.finish(service, &ok);
    CHECK(!ok);
    CHECK_EQ_INT(ERROR_OPERATION_ABORTED, GetLastError());
  }
  CloseHandle(service);
  return checkResult("lon_wine_test");
}
