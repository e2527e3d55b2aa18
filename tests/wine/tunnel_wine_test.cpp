// dormestsample.exe under Wine, end to end: the tunnel key names the station
// simulator (its address in STATION_ADDRESS), dormestsample.exe runs in
// console mode as a child process with dormest.sys loaded, and this program
// plays a serial application on the COM port named in its argument.
//
// Wine runs drivers in a process of their own, where the handle that the
// service hands over with WriteHandle names nothing of the service's: the
// driver cannot signal the service's open event. This program signals the
// named event "DormestOpen" itself after opening the port.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "contract.h"
#include "check.h"
#include "service_child.h"
#include "echo.h"
#include "win32api.h"

namespace {

DWORD readAnswer(HANDLE port, char* buffer, DWORD length) {
  DWORD got = 0;
  DWORD started = GetTickCount();
  while (got < length && GetTickCount() - started < 10000) {
    DWORD n = 0;
    if (!ReadFile(port, buffer + got, length - got, &n, NULL)) break;
    got += n;
  }
  return got;
}

}  // namespace

int main(int argc, char** argv) {
  const char* address = getenv("STATION_ADDRESS");
  CHECK(argc == 2 && address != NULL);
  if (argc != 2 || address == NULL) return checkResult("tunnel_wine_test");
  char portPath[64];
  snprintf(portPath, sizeof portPath, "\\\\.\\%s", argv[1]);

  CHECK(pointSerialTunnelAt(address));

  Child child;
  memset(&child.process, 0, sizeof child.process);
  bool started = startService(&child, "dormestsample.exe");
  CHECK(started);
  HANDLE openEvent = started ? waitForOpenEvent(contract::serial.openEvent) : NULL;
  CHECK(openEvent != NULL);
  if (openEvent != NULL) {
    Sleep(300);  // the service hands the event to the driver right after creating it
    HANDLE port = CreateFileA(portPath, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    CHECK(port != INVALID_HANDLE_VALUE);
    SetEvent(openEvent);  // what the driver does on Windows
    if (port != INVALID_HANDLE_VALUE) {
      COMMTIMEOUTS timeouts = {MAXDWORD, MAXDWORD, 500, 0, 10000};
      CHECK(SetCommTimeouts(port, &timeouts));
      // Lines, then a block of every byte value, through the tunnel and back.
      std::string block;
      for (int round = 0; round < 16; ++round) {
        for (int b = 0; b < 256; ++b) block.push_back((char)b);
      }
      const std::string messages[] = {"hello through the tunnel\r\n", block};
      for (const std::string& message : messages) {
        DWORD written = 0;
        CHECK(WriteFile(port, message.data(), (DWORD)message.size(), &written, NULL));
        CHECK_EQ_INT(message.size(), written);
        std::string answer(message.size(), '\0');
        DWORD got = readAnswer(port, &answer[0], (DWORD)answer.size());
        CHECK_EQ_INT(message.size(), got);
        CHECK(answer == message);
      }
    }
    // The port stays open and idle: readThread waits on the tunnel socket,
    // and the stop must end that wait.
    Sleep(500);
    DWORD pressed = GetTickCount();
    CHECK(pressKey(child));  // the key press that ends console mode
    DWORD ended = WaitForSingleObject(child.process.hProcess, 15000);
    CHECK_EQ_INT(WAIT_OBJECT_0, ended);
    CHECK(GetTickCount() - pressed < 5000);
    if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    CloseHandle(openEvent);
  }
  if (started) {
    CHECK_EQ_INT(0, finishService(&child, "dormestsample.exe /console", 15000));
    // Text-mode output: its lines end in CR LF.
    CHECK(child.text.find("execute dormestStop() .") != std::string::npos);
    CHECK(child.text.find("** shutdown.**") != std::string::npos);
  }
  return checkResult("tunnel_wine_test");
}
