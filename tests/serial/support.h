// Shared pieces of the serial driver tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "contract.h"
#include "../platform/support.h"
#include "../support/requests.h"
#include "model/ntddser.h"
#include "probe.h"

namespace serialtest {

const DWORD WriteHandle = contract::WriteHandle;
const DWORD WriteOpened = contract::WriteOpened;
const char* const portName = "\\\\.\\COM7";

using driverio::control;
using driverio::Control;
using driverio::openFile;
using driverio::Request;

// dormest loaded with COM7, the service device open with the service's
// time-outs and event, and one application handle on the port.
struct SerialTest : testing::Test {
  platformtest::TemporaryRegistry registry;
  HANDLE service = INVALID_HANDLE_VALUE;
  HANDLE port = INVALID_HANDLE_VALUE;
  HANDLE openEvent = nullptr;

  virtual bool serviceSetsTimeouts() const { return true; }
  virtual bool manualClock() const { return true; }
  void SetUp() override {
    HKEY key;
    DWORD disposition;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\dormest", 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, &key, &disposition);
    RegSetValueExA(key, "ComPortName", 0, REG_SZ, (const BYTE*)"COM7", 5);
    RegCloseKey(key);
    kmodel::BootOptions options;
    options.manualClock = manualClock();
    kmodel::boot(options);
    ASSERT_EQ(serialprobe::load(), STATUS_SUCCESS);
    service = openFile(contract::serial.serviceDevicePath);
    ASSERT_NE(service, INVALID_HANDLE_VALUE);
    if (serviceSetsTimeouts()) {
      COMMTIMEOUTS t = {MAXDWORD, MAXDWORD, 0, 0, 0};
      ASSERT_TRUE(SetCommTimeouts(service, &t));
    }
    openEvent = CreateEventA(nullptr, TRUE, FALSE, contract::serial.openEvent);
    uint32_t handle = (uint32_t)(uintptr_t)openEvent;
    ASSERT_TRUE(control(service, WriteHandle, &handle, 4, nullptr, 0).ok);
    std::thread application([&] { port = openFile(portName); });
    ASSERT_EQ(WaitForSingleObject(openEvent, 5000), WAIT_OBJECT_0);
    uint32_t connected = 1;
    ASSERT_TRUE(control(service, WriteOpened, &connected, 4, nullptr, 0).ok);
    application.join();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    if (service != INVALID_HANDLE_VALUE) CloseHandle(service);
    kmodel::shutdown();
    CloseHandle(openEvent);
  }

  void setPortTimeouts(DWORD interval, DWORD multiplier, DWORD constant, DWORD writeMultiplier = 0,
                       DWORD writeConstant = 0) {
    COMMTIMEOUTS t = {interval, multiplier, constant, writeMultiplier, writeConstant};
    ASSERT_TRUE(SetCommTimeouts(port, &t));
  }
};

}  // namespace serialtest
