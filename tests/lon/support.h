// Shared pieces of the LON driver tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "contract.h"
#include "../platform/support.h"
#include "../support/requests.h"
#include "probe.h"

namespace lontest {

const DWORD WriteClosed = contract::WriteClosed;
const DWORD WriteHandle = contract::WriteHandle;
const DWORD WriteOpened = contract::WriteOpened;
const char* const portName = "\\\\.\\LON1";
const char* const serviceName = contract::lon.serviceDevicePath;

using driverio::control;
using driverio::openFile;
using driverio::Request;

inline bool writeOpened(HANDLE service, DWORD value) {
  return control(service, WriteOpened, &value, sizeof value, nullptr, 0).ok != FALSE;
}

// brox loaded with LON1 (and the test's LonTimeout, when it gives one), the
// service device open with its event handed over, and one application
// handle on the port. The clock is the model's manual one.
struct LonTest : testing::Test {
  platformtest::TemporaryRegistry registry;
  HANDLE service = INVALID_HANDLE_VALUE;
  HANDLE port = INVALID_HANDLE_VALUE;
  HANDLE openEvent = nullptr;

  virtual bool manualClock() const { return true; }
  virtual int lonTimeout() const { return -1; }  // -1: no LonTimeout value

  void SetUp() override {
    HKEY key;
    DWORD disposition;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\brox", 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &key, &disposition);
    RegSetValueExA(key, "LonPortName", 0, REG_SZ, (const BYTE*)"LON1", 5);
    if (lonTimeout() >= 0) {
      DWORD ms = (DWORD)lonTimeout();
      RegSetValueExA(key, "LonTimeout", 0, REG_DWORD, (const BYTE*)&ms, 4);
    }
    RegCloseKey(key);
    kmodel::BootOptions options;
    options.manualClock = manualClock();
    kmodel::boot(options);
    ASSERT_EQ(lonprobe::load(), STATUS_SUCCESS);
    service = openFile(serviceName);
    ASSERT_NE(service, INVALID_HANDLE_VALUE);
    openEvent = CreateEventA(nullptr, TRUE, FALSE, contract::lon.openEvent);
    DWORD handle = (DWORD)(uintptr_t)openEvent;
    ASSERT_TRUE(control(service, WriteHandle, &handle, 4, nullptr, 0).ok);
    port = openPort(1);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
  }

  void TearDown() override {
    if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    if (service != INVALID_HANDLE_VALUE) CloseHandle(service);
    kmodel::shutdown();
    CloseHandle(openEvent);
  }

  // A first open of the port, answered by the service with `answer`.
  HANDLE openPort(DWORD answer) {
    HANDLE opened = INVALID_HANDLE_VALUE;
    ResetEvent(openEvent);
    std::thread application([&] { opened = openFile(portName); });
    EXPECT_EQ(WaitForSingleObject(openEvent, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(writeOpened(service, answer));
    application.join();
    return opened;
  }
};

}  // namespace lontest
