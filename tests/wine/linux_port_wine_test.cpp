// A Windows serial program under Wine on the Linux edition's port: the Wine
// prefix's dosdevices/comN names the pty path that dormestsample presents,
// and this program uses it as any Windows program uses a COM port: open,
// SetCommState, SetCommTimeouts, write a line, read the station's echo.
#include <stdio.h>
#include <string.h>

#include <string>

#include "check.h"
#include "echo.h"
#include "win32api.h"

int main(int argc, char** argv) {
  setvbuf(stdout, NULL, _IONBF, 0);
  CHECK(argc == 2);
  if (argc != 2) return checkResult("linux_port_wine_test");
  char path[64];
  snprintf(path, sizeof path, "\\\\.\\%s", argv[1]);
  HANDLE port = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
  CHECK(port != INVALID_HANDLE_VALUE);
  if (port == INVALID_HANDLE_VALUE) {
    printf("CreateFile %s: error %lu\n", path, GetLastError());
    return checkResult("linux_port_wine_test");
  }
  DCB dcb;
  memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  CHECK(GetCommState(port, &dcb));
  dcb.BaudRate = CBR_115200;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  CHECK(SetCommState(port, &dcb));
  COMMTIMEOUTS timeouts = {MAXDWORD, MAXDWORD, 500, 0, 10000};
  CHECK(SetCommTimeouts(port, &timeouts));

  const std::string message = "hello from a Windows program\r\n";
  std::string answer = echoThrough(port, message, 15000);
  CHECK(answer == message);
  printf("sent %u bytes, the station echoed %u\n", (unsigned)message.size(), (unsigned)answer.size());
  CloseHandle(port);
  return checkResult("linux_port_wine_test");
}
