// bench-port-serial / bench-port-lon: the tunnel as an application on
// Windows meets it, in one process: the driver loaded from its service key,
// the tunnel service started, and the measurements made through the Win32
// port (\\.\COM5 or \\.\LON1) with overlapped requests.
// Usage: bench-port-serial|bench-port-lon ECHO SINK SOURCE [--quick]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "measure.h"
#include "tunnel.h"

namespace {

std::string stationOf[3];
bool quick = false;

// The LON port carries whole messages: a write is taken whole, a read is
// one message (or nothing within LonTimeout).
const bool messages = flavour::frameLengthBytes > 0;
const char* const portPath = messages ? "\\\\.\\LON1" : "\\\\.\\COM5";

void setHostAddress(const std::string& address) {
  const std::string key = std::string("System\\CurrentControlSet\\Services\\") + flavour::tunnelKeyName;
  HKEY k;
  DWORD disposition;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition) ==
      ERROR_SUCCESS) {
    RegSetValueExA(k, "HostAddress", 0, REG_SZ, (const BYTE*)address.c_str(), (DWORD)address.size() + 1);
    RegCloseKey(k);
  }
}

// The allocation counter's file, when the benchmark counts this process's.
std::string countFileName() {
  const char* file = getenv("QUENMAR_MALLOC_COUNT");
  return file != nullptr ? file : "";
}

// A thread's events for its requests on the port, one per direction.
struct RequestEvents {
  HANDLE read = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE write = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ~RequestEvents() {
    CloseHandle(read);
    CloseHandle(write);
  }
};

// One overlapped request at a time per direction and thread, each with its
// own event.
class Win32Port : public Transport {
 public:
  void usePeer(Peer p) override { setHostAddress(stationOf[(int)p]); }
  bool open() override {
    port_ = CreateFileA(portPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port_ == INVALID_HANDLE_VALUE) return false;
    if (!messages) {
      COMMTIMEOUTS t = {MAXDWORD, MAXDWORD, 10000, 0, 0};  // a read returns with what has come
      SetCommTimeouts(port_, &t);
    }
    return true;
  }
  void close() override {
    if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
    port_ = INVALID_HANDLE_VALUE;
  }
  bool write(const char* data, int size) override {
    while (size >= 0) {
      DWORD n = 0;
      if (!request(false, (char*)data, size, &n)) return false;
      data += n;
      size -= (int)n;
      if (size == 0 || messages) return true;
    }
    return false;
  }
  int read(char* buffer, int size) override {
    for (int tries = 0; tries < 100; ++tries) {
      DWORD n = 0;
      if (request(true, buffer, size, &n)) {
        if (n > 0 || messages) return (int)n;
        continue;  // the serial read's time-out: nothing yet
      }
      if (GetLastError() != ERROR_GEN_FAILURE) return -1;  // LON: nothing within LonTimeout
    }
    return -1;
  }
  // The count file's name is made once: a string made for each look would
  // itself be counted in the window it closes.
  uint64_t allocations() override { return countFile_.empty() ? 0 : countInFile(countFile_); }

 private:
  bool request(bool reading, char* buffer, int size, DWORD* n) {
    OVERLAPPED o;
    std::memset(&o, 0, sizeof o);
    static thread_local RequestEvents events;
    o.hEvent = reading ? events.read : events.write;
    BOOL started = reading ? ReadFile(port_, buffer, (DWORD)size, nullptr, &o)
                           : WriteFile(port_, buffer, (DWORD)size, nullptr, &o);
    if (!started && GetLastError() != ERROR_IO_PENDING) return false;
    return GetOverlappedResult(port_, &o, n, TRUE) != FALSE;
  }

  HANDLE port_ = INVALID_HANDLE_VALUE;
  const std::string countFile_ = countFileName();
};

int run(int, char**) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 0), &wsa);
  tunnelServiceMode();  // the console texts stay out of the figures
  static TunnelData data;
  std::memset(&data, 0, sizeof data);
  if (!tunnelStart(&data)) {
    std::fprintf(stderr, "bench: the tunnel did not start\n");
    return 1;
  }
  {
    Win32Port port;
    if (messages) {
      measureMessages(port, quick);
    } else {
      measureStream(port, quick);
    }
  }
  tunnelStop(&data);
  WSACleanup();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s ECHO SINK SOURCE [--quick]\n", argv[0]);
    return 2;
  }
  for (int i = 0; i < 3; ++i) stationOf[i] = argv[1 + i];
  quick = argc > 4 && std::strcmp(argv[4], "--quick") == 0;
  const char* const drivers[] = {flavour::tunnelKeyName};
  return runProgram(drivers, 1, run, argc, argv);
}
