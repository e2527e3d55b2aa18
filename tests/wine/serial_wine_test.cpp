// dormest.sys under Wine: this program plays the tunnel service on
// \\.\DORMEST0 and an application on the COM port named in its argument,
// using the real Win32 communication functions.
//
// Two differences of Wine show here. It runs drivers in a process of their
// own, where the handle this program hands over with WriteHandle names
// nothing of ours: the driver cannot signal our event, and a handle value
// that happens to name one of the driver host's own events there would have
// the driver signal that one. So the event gets a handle value beyond any the
// host has (Wine then refuses WriteHandle), and the program waits for the
// event briefly and answers the held open regardless. And Wine lets an open that the driver holds
// return at once; the answer then completes a request nobody waits for.
#include <string.h>

#include "check.h"
#include "driver_requests.h"
#include "win32api.h"

int main(int argc, char** argv) {
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc != 2) {
    printf("usage: serial_wine_test COMn\n");
    return 2;
  }
  HANDLE service = CreateFileA(contract::serial.serviceDevicePath, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, NULL);
  CHECK(service != INVALID_HANDLE_VALUE);
  if (service == INVALID_HANDLE_VALUE) return checkResult("serial_wine_test");
  COMMTIMEOUTS serviceTimeouts = {MAXDWORD, MAXDWORD, 0, 0, 0};
  CHECK(SetCommTimeouts(service, &serviceTimeouts));
  HANDLE port = openHeldPort(service, contract::serial.openEvent, argv[1]);
  CHECK(port != INVALID_HANDLE_VALUE && port != NULL);
  if (port == INVALID_HANDLE_VALUE || port == NULL) return checkResult("serial_wine_test");

  printf("port open\n");
  DWORD modem = 0;
  CHECK(GetCommModemStatus(port, &modem));
  CHECK_EQ_INT(0xB0, modem);

  DCB dcb;
  memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  CHECK(GetCommState(port, &dcb));
  CHECK_EQ_INT(19200, dcb.BaudRate);
  dcb.BaudRate = 115200;
  dcb.ByteSize = 8;
  dcb.Parity = EVENPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  CHECK(SetCommState(port, &dcb));
  DCB back;
  memset(&back, 0, sizeof back);
  back.DCBlength = sizeof back;
  CHECK(GetCommState(port, &back));
  CHECK_EQ_INT(115200, back.BaudRate);
  CHECK_EQ_INT(8, back.ByteSize);
  CHECK_EQ_INT(EVENPARITY, back.Parity);

  COMMTIMEOUTS timeouts = {0, 0, 0, 0, 0};  // reads wait until full
  CHECK(SetCommTimeouts(port, &timeouts));

  printf("settings done\n");
  // Application to service.
  {
    Transfer serviceRead, portWrite;
    serviceRead.read(service, sizeof serviceRead.buffer);
    portWrite.write(port, "hello");
    BOOL ok;
    DWORD n = serviceRead.finish(service, &ok);
    CHECK(ok);
    CHECK_EQ_INT(5, n);
    CHECK(memcmp(serviceRead.buffer, "hello", 5) == 0);
    n = portWrite.finish(port, &ok);
    CHECK(ok);
    CHECK_EQ_INT(5, n);
  }

  printf("application to service done\n");
  // Service to application, seen first as EV_RXCHAR and in the queue count.
  {
    Transfer serviceWrite, portRead;
    CHECK(SetCommMask(port, EV_RXCHAR));
    serviceWrite.write(service, "world");
    DWORD events = 0;
    OVERLAPPED wait = {};
    wait.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    DWORD n = 0;
    BOOL ok = WaitCommEvent(port, &events, &wait);
    if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(port, &wait, &n, TRUE);
    CloseHandle(wait.hEvent);
    CHECK(ok);
    CHECK_EQ_INT(EV_RXCHAR, events);
    DWORD errors = 0;
    COMSTAT status;
    CHECK(ClearCommError(port, &errors, &status));
    CHECK_EQ_INT(5, status.cbInQue);
    CHECK_EQ_INT(0, status.cbOutQue);
    portRead.read(port, 5);
    n = portRead.finish(port, &ok);
    CHECK(ok);
    CHECK_EQ_INT(5, n);
    CHECK(memcmp(portRead.buffer, "world", 5) == 0);
    serviceWrite.finish(service, &ok);
    CHECK(ok);
  }

  printf("service to application done\n");
  // Purge throws away what the service still holds for the port, and ends
  // the service's write with its bytes counted.
  {
    Transfer serviceWrite;
    serviceWrite.write(service, "discarded");
    CHECK(PurgeComm(port, PURGE_RXCLEAR));
    DWORD errors = 0;
    COMSTAT status;
    CHECK(ClearCommError(port, &errors, &status));
    CHECK_EQ_INT(0, status.cbInQue);
    BOOL ok;
    DWORD n = serviceWrite.finish(service, &ok);
    CHECK(ok);
    CHECK_EQ_INT(9, n);
  }

  // The service ends the connection while the application holds the port:
  // the application's read under way fails, and so do the next read and
  // write, with the error of a device that has gone away.
  {
    Transfer portRead;
    portRead.read(port, 5);
    CHECK(control(service, WriteClosed, NULL, 0));
    BOOL ok;
    portRead.finish(port, &ok);
    CHECK(!ok);
    CHECK_EQ_INT(ERROR_DEV_NOT_EXIST, GetLastError());
    Transfer later;
    later.write(port, "x");
    later.finish(port, &ok);
    CHECK(!ok);
    CHECK_EQ_INT(ERROR_DEV_NOT_EXIST, GetLastError());
  }

  // The last close of the port fails the service's waiting read.
  {
    Transfer serviceRead;
    serviceRead.read(service, sizeof serviceRead.buffer);
    CloseHandle(port);
    BOOL ok;
    serviceRead.finish(service, &ok);
    CHECK(!ok);
    CHECK_EQ_INT(ERROR_OPERATION_ABORTED, GetLastError());
  }

  CloseHandle(service);
  return checkResult("serial_wine_test");
}
