// The serial tunnel as the installer leaves it: the service named in the
// first argument (an own-process service depending on dormest) is pointed at
// the station simulator (STATION_ADDRESS), started through the service
// manager, and a serial application on the COM port of the second argument
// sends a line through it and reads the echo; then the service is stopped.
//
// As in the other Wine tests, this program signals the named open event
// "DormestOpen" itself: under Wine the driver cannot.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "check.h"
#include "contract.h"
#include "echo.h"
#include "service_child.h"
#include "win32api.h"

namespace {

bool waitForState(SC_HANDLE service, DWORD state, DWORD boundMs) {
  SERVICE_STATUS status;
  DWORD started = GetTickCount();
  while (GetTickCount() - started < boundMs) {
    if (QueryServiceStatus(service, &status) && status.dwCurrentState == state) return true;
    Sleep(20);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const char* address = getenv("STATION_ADDRESS");
  CHECK(argc == 3 && address != NULL);
  if (argc != 3 || address == NULL) return checkResult("installed_service_wine_test");
  char portPath[64];
  snprintf(portPath, sizeof portPath, "\\\\.\\%s", argv[2]);

  // The settings an administrator gives with the applet.
  CHECK(pointSerialTunnelAt(address));

  SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = manager != NULL ? OpenServiceA(manager, argv[1], SERVICE_ALL_ACCESS) : NULL;
  CHECK(service != NULL);
  if (service == NULL) return checkResult("installed_service_wine_test");
  // Windows starts dormest first, as the service depends on it; Wine's
  // service manager does not start a dependency, so this does it.
  SC_HANDLE driver = OpenServiceA(manager, "dormest", SERVICE_ALL_ACCESS);
  CHECK(driver != NULL);
  if (driver != NULL) {
    StartServiceA(driver, 0, NULL);
    CHECK(waitForState(driver, SERVICE_RUNNING, 20000));
  }
  CHECK(StartServiceA(service, 0, NULL));
  CHECK(waitForState(service, SERVICE_RUNNING, 20000));

  HANDLE openEvent = waitForOpenEvent(contract::serial.openEvent);
  CHECK(openEvent != NULL);
  HANDLE port = CreateFileA(portPath, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
  CHECK(port != INVALID_HANDLE_VALUE);
  if (openEvent != NULL) SetEvent(openEvent);  // what the driver does on Windows
  if (port != INVALID_HANDLE_VALUE) {
    COMMTIMEOUTS timeouts = {MAXDWORD, MAXDWORD, 500, 0, 10000};
    CHECK(SetCommTimeouts(port, &timeouts));
    const std::string message = "hello through the installed tunnel\r\n";
    CHECK(echoThrough(port, message, 10000) == message);
    CloseHandle(port);
  }
  if (openEvent != NULL) CloseHandle(openEvent);
  SERVICE_STATUS status;
  CHECK(ControlService(service, SERVICE_CONTROL_STOP, &status));
  CHECK(waitForState(service, SERVICE_STOPPED, 15000));
  if (driver != NULL) {
    ControlService(driver, SERVICE_CONTROL_STOP, &status);
    CloseServiceHandle(driver);
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return checkResult("installed_service_wine_test");
}
