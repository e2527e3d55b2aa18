#include "program.h"

#include <stdlib.h>
#include <string.h>

namespace {

char serviceName[] = "Quenmar Virtual Serial";

SERVICE_STATUS_HANDLE statusHandle = nullptr;
SERVICE_STATUS status;
DWORD checkPoint = 1;

// The service's tunnel record; console mode keeps its own on the stack.
TunnelData serviceTunnel;

}  // namespace

int tunnelProgram(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "/console") == 0) {
    consoleMain(argc, argv);
    return 0;
  }
  SERVICE_TABLE_ENTRYA table[] = {{serviceName, serviceMain}, {nullptr, nullptr}};
  StartServiceCtrlDispatcherA(table);
  return 0;
}

int consoleMain(int argc, char** argv) {
  (void)argv;
  if (argc != 2) {
    tunnelPrint("%s", flavour::usageText);
    exit(0);
  }
  WSADATA wsaData;
  int error = WSAStartup(MAKEWORD(2, 0), &wsaData);
  if (error != 0) return error;
  TunnelData data;
  memset(&data, 0, sizeof data);
  data.consoleMode = 1;
  if (!tunnelStart(&data)) return 0;
  if (data.writeThreadHandle == nullptr) tunnelPrint("\n\n*** pData->writeThreadHandle == NULL ***\n\n");
  _getch();
  tunnelPrint("%s", flavour::beforeStopText);
  tunnelStop(&data);
  tunnelPrint("\n** shutdown.**\n");
  WSACleanup();
  return 0;
}

void WINAPI serviceMain(DWORD, LPSTR*) {
  tunnelServiceMode();
  statusHandle = RegisterServiceCtrlHandlerA(serviceName, serviceCtrlHandler);
  if (statusHandle == nullptr) return;
  memset(&status, 0, sizeof status);
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
  status.dwServiceSpecificExitCode = 0;
  if (!reportStatus(SERVICE_START_PENDING, 0, 3000)) return;
  WSADATA wsaData;
  int error = WSAStartup(MAKEWORD(2, 0), &wsaData);
  if (error != 0) {
    reportStatus(SERVICE_STOPPED, (DWORD)error, 0);
    return;
  }
  memset(&serviceTunnel, 0, sizeof serviceTunnel);
  if (tunnelStart(&serviceTunnel)) {
    reportStatus(SERVICE_RUNNING, 0, 0);
  } else {
    reportStatus(SERVICE_STOPPED, GetLastError(), 0);
  }
}

void WINAPI serviceCtrlHandler(DWORD control) {
  if (control == SERVICE_CONTROL_STOP) {
    reportStatus(SERVICE_STOP_PENDING, 0, 1000);
    tunnelStop(&serviceTunnel);
    WSACleanup();
    reportStatus(SERVICE_STOPPED, 0, 0);
    return;
  }
  reportStatus(status.dwCurrentState, 0, 0);
}

BOOL reportStatus(DWORD state, DWORD exitCode, DWORD waitHint) {
  status.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
  status.dwCurrentState = state;
  status.dwWin32ExitCode = exitCode;
  status.dwWaitHint = waitHint;
  status.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : checkPoint++;
  return SetServiceStatus(statusHandle, &status);
}
