// Shared pieces of the platform tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "model/kmodel.h"
#include "testdriver.h"
#include "win32api.h"

namespace platformtest {

// A registry store of the test's own in a fresh file.
struct TemporaryRegistry {
  std::string path;
  TemporaryRegistry() {
    char pattern[] = "/tmp/registry-test-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    path = pattern;
    unlink(path.c_str());
    setenv("QUENMAR_REGISTRY", path.c_str(), 1);
  }
  ~TemporaryRegistry() {
    for (const char* suffix : {"", ".lock", ".damaged"}) unlink((path + suffix).c_str());
  }
};

// The kernel model booted with the test driver loaded; the tear-down runs
// every check of the model.
struct KernelTest : testing::Test {
  TemporaryRegistry registry;
  virtual bool manualClock() const { return true; }
  virtual unsigned deliveryPauseUs() const { return 0; }
  void SetUp() override {
    kmodel::BootOptions options;
    options.manualClock = manualClock();
    options.deliveryPauseUs = deliveryPauseUs();
    kmodel::boot(options);
    ASSERT_EQ(testdriver::load(), STATUS_SUCCESS);
  }
  void TearDown() override { kmodel::shutdown(); }

  static HANDLE open(bool overlapped) {
    return CreateFileA(testdriver::win32Name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
  }
};

// An overlapped request's own record and event.
struct Overlapped {
  OVERLAPPED ov = {};
  Overlapped() { ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
  ~Overlapped() { CloseHandle(ov.hEvent); }
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;
  bool done() const { return WaitForSingleObject(ov.hEvent, 0) == WAIT_OBJECT_0; }
};

}  // namespace platformtest
