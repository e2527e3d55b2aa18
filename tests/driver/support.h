// Shared pieces of the driver framework tests (user side).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "contract.h"
#include "../platform/support.h"
#include "engine.h"
#include "model/ntddser.h"

namespace drivertest {

#if FRAMEWORK_LON
const char* const portName = "\\\\.\\LON1";
const char* const serviceName = contract::lon.serviceDevicePath;
const char* const openEventName = contract::lon.openEvent;
const char* const keyPath = "System\\CurrentControlSet\\Services\\brox";
const DWORD refusedOpenError = ERROR_OPERATION_ABORTED;  // STATUS_CANCELLED
#else
const char* const portName = "\\\\.\\COM7";
const char* const serviceName = contract::serial.serviceDevicePath;
const char* const openEventName = contract::serial.openEvent;
const char* const keyPath = "System\\CurrentControlSet\\Services\\dormest";
const DWORD refusedOpenError = ERROR_GEN_FAILURE;  // STATUS_UNSUCCESSFUL
#endif

const DWORD WriteClosed = contract::WriteClosed;
const DWORD WriteHandle = contract::WriteHandle;
const DWORD WriteOpened = contract::WriteOpened;
const DWORD GetDebug = contract::GetDebug;
// Major function codes, as a completion hook sees them.
const int majorCreate = 0x00;
const int majorDeviceControl = 0x0e;

inline void setPortName(const char* value) {
  HKEY key;
  DWORD disposition;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition);
  if (value != nullptr) {
    RegSetValueExA(key, FRAMEWORK_LON ? "LonPortName" : "ComPortName", 0, REG_SZ, (const BYTE*)value,
                   (DWORD)strlen(value) + 1);
  }
  RegCloseKey(key);
}

inline HANDLE openFile(const char* name, bool overlapped = true) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
}

// A control request on a synchronous path: the status as Win32 reports it.
inline bool control(HANDLE h, DWORD code, const void* input, DWORD inputLength, void* output = nullptr,
                    DWORD outputLength = 0, DWORD* returned = nullptr) {
  platformtest::Overlapped o;
  DWORD n = 0;
  BOOL ok = DeviceIoControl(h, code, const_cast<void*>(input), inputLength, output, outputLength, &n, &o.ov);
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(h, &o.ov, &n, TRUE);
  if (returned != nullptr) *returned = n;
  return ok != FALSE;
}

inline bool writeOpened(HANDLE service, uint32_t value) { return control(service, WriteOpened, &value, 4); }

// The driver loaded, the service device open with its event handed over.
struct FrameworkTest : testing::Test {
  platformtest::TemporaryRegistry registry;
  HANDLE service = INVALID_HANDLE_VALUE;
  HANDLE openEvent = nullptr;

  virtual bool manualClock() const { return true; }
  void SetUp() override {
    setPortName(FRAMEWORK_LON ? "LON1" : "COM7");
    kmodel::BootOptions options;
    options.manualClock = manualClock();
    kmodel::boot(options);
    ASSERT_EQ(engine::load(), STATUS_SUCCESS);
    service = openFile(serviceName);
    ASSERT_NE(service, INVALID_HANDLE_VALUE);
    openEvent = CreateEventA(nullptr, TRUE, FALSE, openEventName);
    uint32_t handle = (uint32_t)(uintptr_t)openEvent;
    ASSERT_TRUE(control(service, WriteHandle, &handle, 4));
  }
  void TearDown() override {
    if (service != INVALID_HANDLE_VALUE) CloseHandle(service);
    engine::reset();
    kmodel::shutdown();
    if (openEvent != nullptr) CloseHandle(openEvent);
  }

  // An application's open as the service answers it: held until WriteOpened.
  HANDLE openPort(uint32_t answer = 1, bool overlapped = true) {
    std::atomic<HANDLE> opened{nullptr};
    std::thread application([&] { opened = openFile(portName, overlapped); });
    bool signalled = WaitForSingleObject(openEvent, 5000) == WAIT_OBJECT_0;
    EXPECT_TRUE(signalled);
    ResetEvent(openEvent);
    EXPECT_EQ(opened.load(), nullptr);  // held
    EXPECT_TRUE(writeOpened(service, answer));
    application.join();
    return opened;
  }
};

}  // namespace drivertest
