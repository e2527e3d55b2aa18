// dormestsample.exe as Wine's service manager runs it (an own-process
// service depending on dormest.sys): with the station unreachable, an
// application's open makes the service show its failure box; a stop
// request then ends the service, closing the box, instead of waiting for
// someone to press OK. The tunnel key (set by the script that loaded the
// driver) names a station nobody listens at, with SilentMode on.
//
// As in the other Wine tests, this program signals the named open event
// "DormestOpen" itself: under Wine the driver cannot.
#include <stdio.h>
#include <string.h>

#include "check.h"
#include "contract.h"
#include "service_child.h"
#include "win32api.h"

namespace {

const char* const serviceName = "quenmarserialtest";

// The failure box of the service, once it is up.
HWND waitForBox(DWORD boundMs) {
  DWORD started = GetTickCount();
  while (GetTickCount() - started < boundMs) {
    HWND box = FindWindowA(NULL, "Quenmar Serial Tunneling");
    if (box != NULL) return box;
    Sleep(50);
  }
  return NULL;
}

bool waitForState(SC_HANDLE service, DWORD state, DWORD boundMs, SERVICE_STATUS* status) {
  DWORD started = GetTickCount();
  while (GetTickCount() - started < boundMs) {
    if (QueryServiceStatus(service, status) && status->dwCurrentState == state) return true;
    Sleep(20);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  CHECK(argc == 2);
  if (argc != 2) return checkResult("service_stop_wine_test");
  char portPath[64];
  snprintf(portPath, sizeof portPath, "\\\\.\\%s", argv[1]);

  char program[MAX_PATH];
  DWORD length = GetModuleFileNameA(NULL, program, sizeof program);
  char* slash = strrchr(program, '\\');
  CHECK(length > 0 && slash != NULL);
  if (slash == NULL) return checkResult("service_stop_wine_test");
  strcpy(slash + 1, "dormestsample.exe");

  SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
  CHECK(manager != NULL);
  if (manager == NULL) return checkResult("service_stop_wine_test");
  SC_HANDLE old = OpenServiceA(manager, serviceName, SERVICE_ALL_ACCESS);
  if (old != NULL) {
    DeleteService(old);
    CloseServiceHandle(old);
  }
  SC_HANDLE service = CreateServiceA(manager, serviceName, serviceName, SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_DEMAND_START,
                                     SERVICE_ERROR_NORMAL, program, NULL, NULL, "dormest\0", NULL, NULL);
  CHECK(service != NULL);
  if (service == NULL) return checkResult("service_stop_wine_test");
  SERVICE_STATUS status;
  CHECK(StartServiceA(service, 0, NULL));
  CHECK(waitForState(service, SERVICE_RUNNING, 20000, &status));

  HANDLE openEvent = waitForOpenEvent(contract::serial.openEvent);
  CHECK(openEvent != NULL);
  HANDLE port = CreateFileA(portPath, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
  CHECK(port != INVALID_HANDLE_VALUE);
  if (openEvent != NULL) SetEvent(openEvent);  // what the driver does on Windows

  HWND box = waitForBox(20000);
  CHECK(box != NULL);
  if (box != NULL) {
    DWORD asked = GetTickCount();
    CHECK(ControlService(service, SERVICE_CONTROL_STOP, &status));
    printf("stop asked; the service reports state %u, wait hint %u ms\n", (unsigned)status.dwCurrentState,
           (unsigned)status.dwWaitHint);
    // The stop goes on without anyone answering the box; the bound is
    // generous for a busy machine, where the fault was a wait for ever.
    bool stopped = waitForState(service, SERVICE_STOPPED, 15000, &status);
    CHECK(stopped);
    printf("stopped after %u ms; exit code %u\n", (unsigned)(GetTickCount() - asked), (unsigned)status.dwWin32ExitCode);
    CHECK(FindWindowA(NULL, "Quenmar Serial Tunneling") == NULL);
  }
  if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
  if (openEvent != NULL) CloseHandle(openEvent);
  if (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED) {
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    waitForState(service, SERVICE_STOPPED, 5000, &status);
  }
  DeleteService(service);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return checkResult("service_stop_wine_test");
}
