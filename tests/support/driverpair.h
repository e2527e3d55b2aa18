// The fixture both drivers' tests start from: the driver of one flavour
// loaded under the kernel model with its port named in its key, the service
// device open with the open event handed over, and one application handle
// on the port, its first open answered as connected. A flavour's fixture
// gives its names, its port and its load, and what else its key or its
// service needs.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "contract.h"
#include "../platform/support.h"
#include "requests.h"

namespace drivertest {

struct DriverPairTest : testing::Test {
  platformtest::TemporaryRegistry registry;
  HANDLE service = INVALID_HANDLE_VALUE;
  HANDLE port = INVALID_HANDLE_VALUE;
  HANDLE openEvent = nullptr;

  // The flavour's part.
  virtual const contract::Flavour& flavour() const = 0;
  virtual const char* portDevice() const = 0;  // the port's name, e.g. "COM7"
  virtual NTSTATUS loadDriver() = 0;
  // Further values in the driver's key, and the service's own set-up.
  virtual void fillKey(HKEY) {}
  virtual void setUpService() {}
  // The model's clock: manual unless a test needs real time.
  virtual bool manualClock() const { return true; }

  std::string portPath() const { return std::string("\\\\.\\") + portDevice(); }

  void SetUp() override {
    HKEY key;
    DWORD disposition;
    std::string keyPath = std::string(contract::servicesKey) + "\\" + flavour().serviceKey;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition);
    RegSetValueExA(key, flavour().portValue, 0, REG_SZ, (const BYTE*)portDevice(), (DWORD)strlen(portDevice()) + 1);
    fillKey(key);
    RegCloseKey(key);
    kmodel::BootOptions options;
    options.manualClock = manualClock();
    kmodel::boot(options);
    ASSERT_EQ(loadDriver(), STATUS_SUCCESS);
    service = driverio::openFile(flavour().serviceDevicePath);
    ASSERT_NE(service, INVALID_HANDLE_VALUE);
    setUpService();
    if (HasFatalFailure()) return;
    openEvent = CreateEventA(nullptr, TRUE, FALSE, flavour().openEvent);
    DWORD handle = (DWORD)(uintptr_t)openEvent;
    ASSERT_TRUE(driverio::control(service, contract::WriteHandle, &handle, 4, nullptr, 0).ok);
    port = openPort(1);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
  }

  void TearDown() override {
    if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    if (service != INVALID_HANDLE_VALUE) CloseHandle(service);
    kmodel::shutdown();
    CloseHandle(openEvent);
  }

  // A first open of the port, answered by the service with `answer`
  // (WriteOpened: 1 connected, 0 given up).
  HANDLE openPort(DWORD answer) {
    HANDLE opened = INVALID_HANDLE_VALUE;
    ResetEvent(openEvent);
    std::thread application([&] { opened = driverio::openFile(portPath().c_str()); });
    EXPECT_EQ(WaitForSingleObject(openEvent, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(driverio::control(service, contract::WriteOpened, &answer, sizeof answer, nullptr, 0).ok);
    application.join();
    return opened;
  }
};

}  // namespace drivertest
