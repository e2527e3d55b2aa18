// Requests of the driver tests: overlapped handles, a read or write with its
// own record and buffer, and a control request answered at once.
#pragma once

#include <string>

#include "../platform/support.h"

namespace driverio {

inline HANDLE openFile(const char* name) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

// An overlapped request and its buffer. read and write answer whether the
// request completed before the call returned (the driver always pends, so
// Win32 reports ERROR_IO_PENDING either way).
struct Request {
  platformtest::Overlapped o;
  std::string data;
  explicit Request(size_t size = 0) : data(size, '\0') {}
  bool read(HANDLE h, DWORD length) {
    data.assign(length, '\0');
    ReadFile(h, length > 0 ? &data[0] : nullptr, length, nullptr, &o.ov);
    return done();
  }
  bool write(HANDLE h, const std::string& bytes) {
    data = bytes;
    WriteFile(h, data.data(), (DWORD)data.size(), nullptr, &o.ov);
    return done();
  }
  bool done() const { return o.done(); }
  NTSTATUS status() const { return (NTSTATUS)(ULONG)o.ov.Internal; }
  ULONG_PTR count() const { return o.ov.InternalHigh; }
  std::string received() const { return data.substr(0, count()); }
};

// A control request answered at once: its Win32 outcome.
struct Control {
  BOOL ok;
  DWORD error;
  DWORD returned;
};
inline Control control(HANDLE h, DWORD code, const void* input, DWORD inputLength, void* output,
                       DWORD outputLength) {
  platformtest::Overlapped o;
  DWORD n = 0;
  BOOL ok = DeviceIoControl(h, code, const_cast<void*>(input), inputLength, output, outputLength, &n, &o.ov);
  DWORD error = ok ? 0 : GetLastError();
  if (!ok && error == ERROR_IO_PENDING) {
    ok = GetOverlappedResult(h, &o.ov, &n, TRUE);
    error = ok ? 0 : GetLastError();
  }
  return {ok, error, n};
}

}  // namespace driverio
