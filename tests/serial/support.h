// Shared pieces of the serial driver tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "contract.h"
#include "../platform/support.h"
#include "../support/driverpair.h"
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
struct SerialTest : drivertest::DriverPairTest {
  virtual bool serviceSetsTimeouts() const { return true; }

  const contract::Flavour& flavour() const override { return contract::serial; }
  const char* portDevice() const override { return "COM7"; }
  NTSTATUS loadDriver() override { return serialprobe::load(); }
  void setUpService() override {
    if (!serviceSetsTimeouts()) return;
    COMMTIMEOUTS t = {MAXDWORD, MAXDWORD, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(service, &t));
  }

  void setPortTimeouts(DWORD interval, DWORD multiplier, DWORD constant, DWORD writeMultiplier = 0,
                       DWORD writeConstant = 0) {
    COMMTIMEOUTS t = {interval, multiplier, constant, writeMultiplier, writeConstant};
    ASSERT_TRUE(SetCommTimeouts(port, &t));
  }
};

}  // namespace serialtest
