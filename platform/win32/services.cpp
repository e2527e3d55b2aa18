// The service control functions. A process counts as started by the service
// manager when QUENMAR_SERVICE_MANAGER=1 is in its environment, or when
// systemd runs it as a notify service (NOTIFY_SOCKET); then the dispatcher
// runs the first service of its table on a thread of its own and turns
// SIGTERM or SIGINT into a stop control for the registered handler. It
// returns once the service has reported SERVICE_STOPPED. Every status the
// service reports is written in full to QUENMAR_SERVICE_LOG (a file), or as
// a readable line to standard error, and becomes systemd's notification: RUNNING is READY=1,
// STOP_PENDING is STOPPING=1, each with a STATUS= line.
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "model/usermodel.h"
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

// How the last service of this process stopped: its Win32 exit code.
DWORD stoppedWith = 0;
bool serviceRan = false;

const char* notifySocket() {
  const char* path = std::getenv("NOTIFY_SOCKET");
  return path != nullptr && path[0] != '\0' ? path : nullptr;
}


// systemd's notification protocol: one datagram of NAME=VALUE lines to the
// socket named by NOTIFY_SOCKET (a path, or '@' for an abstract name).
void notifySystemd(const std::string& message) {
  const char* path = notifySocket();
  if (path == nullptr) return;
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  size_t length = std::strlen(path);
  if (length >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, path, length);
  if (path[0] == '@') address.sun_path[0] = '\0';
  int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return;
  socklen_t size = (socklen_t)(offsetof(sockaddr_un, sun_path) + length);
  ::sendto(s, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), size);
  ::close(s);
}

void notifyState(const ModelServiceStatus& s) {
  switch (s.status.dwCurrentState) {
    case SERVICE_START_PENDING:
      notifySystemd("STATUS=" + s.name + " starting");
      break;
    case SERVICE_RUNNING:
      notifySystemd("READY=1\nSTATUS=" + s.name + " running");
      break;
    case SERVICE_STOP_PENDING:
      notifySystemd("STOPPING=1\nSTATUS=" + s.name + " stopping");
      break;
    case SERVICE_STOPPED:
      notifySystemd(s.status.dwWin32ExitCode == 0
                        ? "STATUS=" + s.name + " stopped"
                        : "STATUS=" + s.name + " stopped with error " + std::to_string(s.status.dwWin32ExitCode));
      break;
    default:
      break;
  }
}

const char* stateName(DWORD state) {
  switch (state) {
    case SERVICE_START_PENDING: return "starting";
    case SERVICE_RUNNING: return "running";
    case SERVICE_STOP_PENDING: return "stopping";
    case SERVICE_STOPPED: return "stopped";
    default: return "changing state";
  }
}

// Each status in full to QUENMAR_SERVICE_LOG; otherwise one readable line
// on standard error (a journal's line), named after the program: the
// service's dispatch name is the same for every program.
void logStatus(const ModelServiceStatus& s) {
  char line[256];
  const char* path = std::getenv("QUENMAR_SERVICE_LOG");
  if (path == nullptr || path[0] == '\0') {
    DWORD error = s.status.dwWin32ExitCode;
    const char* priority = !usermodel::standardErrorIsJournal() ? "" : error != 0 ? "<3>" : "<6>";
    std::snprintf(line, sizeof line, "%s%s: service %s", priority, program_invocation_short_name,
                  stateName(s.status.dwCurrentState));
    if (error != 0) {
      std::snprintf(line + std::strlen(line), sizeof line - std::strlen(line), " with error %u", error);
    }
    std::fprintf(stderr, "%s\n", line);
    return;
  }
  std::snprintf(line, sizeof line,
                "service %s: state=%u accepted=%u win32exit=%u specificexit=%u checkpoint=%u waithint=%u type=0x%x\n",
                s.name.c_str(), s.status.dwCurrentState, s.status.dwControlsAccepted, s.status.dwWin32ExitCode,
                s.status.dwServiceSpecificExitCode, s.status.dwCheckPoint, s.status.dwWaitHint,
                s.status.dwServiceType);
  FILE* out = std::fopen(path, "a");
  std::fputs(line, out != nullptr ? out : stderr);
  if (out != nullptr) std::fclose(out);
}

}  // namespace

BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table) {
  if (!usermodel::startedByServiceManager()) return model::failWith(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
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
  // A hang-up or a quit is a stop too: the service never ends without its
  // stop order (the ports it presents go with it).
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  sigaddset(&stopSignals, SIGQUIT);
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
  notifyState(*handle);
  if (status->dwCurrentState == SERVICE_STOPPED) {
    handle->stopped = true;
    serviceRan = true;
    stoppedWith = status->dwWin32ExitCode;
  }
  return TRUE;
}

namespace usermodel {

bool startedByServiceManager() {
  const char* flag = std::getenv("QUENMAR_SERVICE_MANAGER");
  return (flag != nullptr && std::strcmp(flag, "1") == 0) || notifySocket() != nullptr;
}

bool standardErrorIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  unsigned long long device = 0, inode = 0;
  if (stream == nullptr || std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat s;
  return fstat(STDERR_FILENO, &s) == 0 && (unsigned long long)s.st_dev == device &&
         (unsigned long long)s.st_ino == inode;
}

int serviceExitCode() {
  std::lock_guard<std::mutex> lock(serviceLock);
  return serviceRan ? exitCodeFor(stoppedWith) : 0;
}

int exitCodeFor(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_INVALID_HANDLE:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return 5;  // its driver or device is not there
    case ERROR_ACCESS_DENIED:
      return 4;
    case ERROR_BAD_CONFIGURATION:
      return 6;  // its settings do not let it run
    case ERROR_SERVICE_ALREADY_RUNNING:
      return 7;  // another copy presents its port
    default:
      return 1;
  }
}

}  // namespace usermodel
