// The service control functions. A process counts as started by the service
// manager when QUENMAR_SERVICE_MANAGER=1 is in its environment; then the
// dispatcher runs the first service of its table on a thread of its own and
// turns SIGTERM or SIGINT into a stop control for the registered handler. It
// returns once the service has reported SERVICE_STOPPED. Every status the
// service reports is written as one line to QUENMAR_SERVICE_LOG (a file), or
// to standard error.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "win32.h"

struct ModelServiceStatus {
  std::string name;
  LPHANDLER_FUNCTION handler = nullptr;
  SERVICE_STATUS status = {};
  bool stopped = false;
};

namespace {

std::mutex serviceLock;
ModelServiceStatus* running = nullptr;  // the one service of this process

bool startedByServiceManager() {
  const char* flag = std::getenv("QUENMAR_SERVICE_MANAGER");
  return flag != nullptr && std::strcmp(flag, "1") == 0;
}

void logStatus(const ModelServiceStatus& s) {
  char line[256];
  std::snprintf(line, sizeof line,
                "service %s: state=%u accepted=%u win32exit=%u specificexit=%u checkpoint=%u waithint=%u type=0x%x\n",
                s.name.c_str(), s.status.dwCurrentState, s.status.dwControlsAccepted, s.status.dwWin32ExitCode,
                s.status.dwServiceSpecificExitCode, s.status.dwCheckPoint, s.status.dwWaitHint,
                s.status.dwServiceType);
  const char* path = std::getenv("QUENMAR_SERVICE_LOG");
  FILE* out = path != nullptr && path[0] != '\0' ? std::fopen(path, "a") : nullptr;
  std::fputs(line, out != nullptr ? out : stderr);
  if (out != nullptr) std::fclose(out);
}

}  // namespace

BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table) {
  if (!startedByServiceManager()) return model::failWith(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  if (table == nullptr || table[0].lpServiceName == nullptr || table[0].lpServiceProc == nullptr) {
    return model::failWith(ERROR_INVALID_PARAMETER);
  }
  ModelServiceStatus service;
  service.name = table[0].lpServiceName;
  {
    std::lock_guard<std::mutex> lock(serviceLock);
    if (running != nullptr) return model::failWith(ERROR_SERVICE_ALREADY_RUNNING);
    running = &service;
  }

  // The stop signals are taken here only; threads started from now on
  // inherit the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);

  LPSERVICE_MAIN_FUNCTIONA main = table[0].lpServiceProc;
  std::thread serviceThread([main, &service] {
    LPSTR argv[] = {const_cast<LPSTR>(service.name.c_str()), nullptr};
    main(1, argv);
  });

  timespec poll = {0, 100 * 1000 * 1000};
  bool stopSent = false;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(serviceLock);
      if (service.stopped) break;
    }
    siginfo_t info;
    if (sigtimedwait(&stopSignals, &info, &poll) > 0 && !stopSent) {
      LPHANDLER_FUNCTION handler;
      {
        std::lock_guard<std::mutex> lock(serviceLock);
        handler = service.handler;
      }
      if (handler != nullptr) {
        stopSent = true;
        handler(SERVICE_CONTROL_STOP);
      }
    }
  }
  serviceThread.join();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  std::lock_guard<std::mutex> lock(serviceLock);
  running = nullptr;
  return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR serviceName, LPHANDLER_FUNCTION handler) {
  std::lock_guard<std::mutex> lock(serviceLock);
  if (running == nullptr || serviceName == nullptr || running->name != serviceName) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  running->handler = handler;
  return running;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status) {
  if (status == nullptr) return model::failWith(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> lock(serviceLock);
  if (handle == nullptr || handle != running) return model::failWith(ERROR_INVALID_HANDLE);
  handle->status = *status;
  logStatus(*handle);
  if (status->dwCurrentState == SERVICE_STOPPED) handle->stopped = true;
  return TRUE;
}
