// Shared pieces of the LON driver tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "contract.h"
#include "../platform/support.h"
#include "../support/driverpair.h"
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
struct LonTest : drivertest::DriverPairTest {
  virtual int lonTimeout() const { return -1; }  // -1: no LonTimeout value

  const contract::Flavour& flavour() const override { return contract::lon; }
  const char* portDevice() const override { return "LON1"; }
  NTSTATUS loadDriver() override { return lonprobe::load(); }
  void fillKey(HKEY key) override {
    if (lonTimeout() < 0) return;
    DWORD ms = (DWORD)lonTimeout();
    RegSetValueExA(key, contract::lonTimeoutValue, 0, REG_DWORD, (const BYTE*)&ms, 4);
  }
};

}  // namespace lontest
