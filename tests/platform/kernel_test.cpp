// Kernel routines of the model used directly: device queues, timers and
// DPCs on the manual clock, registry routines, pool, names.
#include "kernel_probes.h"
#include "support.h"

namespace {

using platformtest::KernelTest;
using Kernel = KernelTest;

TEST_F(Kernel, DeviceQueueRefusesTheFirstInsertAndKeepsArrivalOrder) {
  std::vector<int> expected = {
      0, 1,     // first insert refused, queue now busy
      1, 1, 1,  // the next three are queued
      1, 0,     // entry 2 taken out by entry, once
      1, 3,     // then the head: 1, 3
      -1, 0,    // empty: none, and the queue is no longer busy
  };
  EXPECT_EQ(probes::deviceQueue(), expected);
}

TEST_F(Kernel, ATimerFiresWhenTheManualClockReachesItsDueTime) {
  int64_t start = kmodel::systemTime();
  probes::armTimer(500);
  kmodel::advanceClock(499);
  EXPECT_EQ(probes::timerFired(), 0);
  kmodel::advanceClock(1);
  EXPECT_EQ(probes::timerFired(), 1);
  EXPECT_EQ(probes::timerFiredAt(), start + 500 * 10000);  // the DPC sees its due time
  kmodel::advanceClock(10000);
  EXPECT_EQ(probes::timerFired(), 1);  // one-shot
  EXPECT_EQ(kmodel::systemTime(), start + 10500LL * 10000);
}

TEST_F(Kernel, ACancelledTimerDoesNotFire) {
  probes::armTimer(100);
  EXPECT_TRUE(probes::cancelTimer());
  EXPECT_FALSE(probes::cancelTimer());
  kmodel::advanceClock(1000);
  EXPECT_EQ(probes::timerFired(), 0);
}

TEST_F(Kernel, ACancelComingAfterTheExpiryCannotStopTheQueuedDpc) {
  kmodel::holdDpcs(true);
  probes::armTimer(100);
  kmodel::advanceClock(100);
  EXPECT_EQ(probes::timerFired(), 0);
  EXPECT_FALSE(probes::cancelTimer());  // the timer is no longer set; its DPC is queued
  kmodel::runQueuedDpcs();
  EXPECT_EQ(probes::timerFired(), 1);
  kmodel::holdDpcs(false);
}

TEST_F(Kernel, RegistryDirectQueriesWithAndWithoutDefaults) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\probe", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "ComPortName", 0, REG_SZ, (const BYTE*)"COM7", 5), ERROR_SUCCESS);
  DWORD timeout = 250;
  ASSERT_EQ(RegSetValueExA(key, "LonTimeout", 0, REG_DWORD, (const BYTE*)&timeout, 4), ERROR_SUCCESS);
  RegCloseKey(key);
  const char* path = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\probe\\";

  std::string text;
  EXPECT_EQ(probes::queryString(path, "ComPortName", nullptr, true, &text), STATUS_SUCCESS);
  EXPECT_EQ(text, "COM7");
  EXPECT_EQ(probes::queryString(path, "Missing", "fallback", false, &text), STATUS_SUCCESS);
  EXPECT_EQ(text, "fallback");
  EXPECT_EQ(probes::queryString(path, "Missing", nullptr, true, &text), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(probes::queryString(path, "Missing", nullptr, false, &text), STATUS_SUCCESS);
  EXPECT_EQ(text, "");
  EXPECT_EQ(probes::queryString("\\Registry\\Machine\\System\\NoSuchKey", "A", nullptr, false, &text),
            STATUS_OBJECT_NAME_NOT_FOUND);

  ULONG value = 0, fallback = 500;
  EXPECT_EQ(probes::queryDword(path, "LonTimeout", &fallback, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 250u);
  EXPECT_EQ(probes::queryDword(path, "Absent", &fallback, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 500u);

  // A caller's own buffer must hold the text and its terminator.
  EXPECT_EQ(probes::queryStringInto(path, "ComPortName", 5, &text), STATUS_SUCCESS);
  EXPECT_EQ(text, "COM7");
  EXPECT_EQ(probes::queryStringInto(path, "ComPortName", 4, &text), STATUS_BUFFER_TOO_SMALL);
}

TEST_F(Kernel, DeviceMapValuesAreWrittenAndDeletedThroughTheSharedStore) {
  EXPECT_EQ(probes::writeDeviceMapString("SERIALCOMM", "COM7", "COM7"), STATUS_SUCCESS);
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key), ERROR_SUCCESS);
  char data[16];
  DWORD type = 0, length = sizeof data;
  EXPECT_EQ(RegQueryValueExA(key, "COM7", nullptr, &type, (BYTE*)data, &length), ERROR_SUCCESS);
  EXPECT_EQ(type, (DWORD)REG_SZ);
  EXPECT_EQ(length, 5u);
  EXPECT_STREQ(data, "COM7");
  EXPECT_EQ(probes::deleteDeviceMapValue("SERIALCOMM", "COM7"), STATUS_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, "COM7", nullptr, &type, (BYTE*)data, &length), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(probes::deleteDeviceMapValue("SERIALCOMM", "COM7"), STATUS_OBJECT_NAME_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(Kernel, PoolAllocationsFailWhereTheTestSays) {
  EXPECT_EQ(probes::poolAllocations(1, 1), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(kmodel::outstandingPoolAllocations(), 0u);
}

TEST_F(Kernel, CountedStringAppendRespectsTheBuffer) {
  std::string result;
  EXPECT_EQ(probes::append("\\Device\\", "COM7", 20, &result), STATUS_SUCCESS);
  EXPECT_EQ(result, "\\Device\\COM7");
  EXPECT_EQ(probes::append("\\Device\\", "COM7", 11, &result), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(result, "\\Device\\");
}

TEST_F(Kernel, TheTestDriversNamesAreInTheNamespace) {
  EXPECT_TRUE(kmodel::deviceExists("\\Device\\ModelTest0"));
  EXPECT_TRUE(kmodel::deviceExists("\\device\\MODELTEST0"));  // names ignore case
  std::string target;
  EXPECT_TRUE(kmodel::symbolicLinkTarget("\\DosDevices\\MODELTEST0", &target));
  EXPECT_EQ(target, "\\Device\\ModelTest0");
  EXPECT_TRUE(kmodel::symbolicLinkTarget("\\??\\ModelTest0", nullptr));
  testdriver::unload();
  EXPECT_FALSE(kmodel::deviceExists("\\Device\\ModelTest0"));
  EXPECT_FALSE(kmodel::symbolicLinkTarget("\\DosDevices\\MODELTEST0", nullptr));
  ASSERT_EQ(testdriver::load(), STATUS_SUCCESS);
}

// The real clock: a timer fires by itself.
struct RealClockKernel : KernelTest {
  bool manualClock() const override { return false; }
};

// Re-armed for earlier than the timer thread sleeps to, the timer still
// fires at its new time; re-armed for later, not before it.
TEST_F(RealClockKernel, ATimerFiresOnTheRealClockAtItsLastDueTime) {
  probes::armTimer(20);
  for (int i = 0; i < 5000 && probes::timerFired() == 0; ++i) Sleep(1);
  EXPECT_EQ(probes::timerFired(), 1);

  probes::armTimer(60000);
  Sleep(10);  // the timer thread now sleeps to the minute
  probes::rearmTimer(20);
  for (int i = 0; i < 5000 && probes::timerFired() == 0; ++i) Sleep(1);
  EXPECT_EQ(probes::timerFired(), 1);

  // (Due in 300 ms, not less: a test thread held up between the two calls
  // would see the first due time pass.)
  probes::armTimer(300);
  probes::rearmTimer(60000);
  Sleep(400);
  EXPECT_EQ(probes::timerFired(), 0);
  EXPECT_TRUE(probes::cancelTimer());
}

}  // namespace
