// Driver load and unload: names, links, the serial-port map, parameters and
// failures that leave nothing behind.
#include "support.h"

// A driver of another name that already holds the service device's name.
NTSTATUS NTAPI squatterEntry(struct _DRIVER_OBJECT*, struct _UNICODE_STRING*);

namespace {

using drivertest::setPortName;
using platformtest::TemporaryRegistry;

struct Load : testing::Test {
  TemporaryRegistry registry;
  void SetUp() override {
    kmodel::BootOptions options;
    options.manualClock = true;
    kmodel::boot(options);
  }
  void TearDown() override { kmodel::shutdown(); }
};

bool serialMapHas(const char* name, std::string* data) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  char buffer[64];
  DWORD type = 0, length = sizeof buffer;
  bool found = RegQueryValueExA(key, name, nullptr, &type, (BYTE*)buffer, &length) == ERROR_SUCCESS;
  RegCloseKey(key);
  if (found) *data = std::string(buffer, length) + (type == REG_SZ ? "" : "?");
  return found;
}

#if !FRAMEWORK_LON
TEST_F(Load, ComPortNameGivesTheDevicesLinksAndSerialMapEntry) {
  for (bool trailingBackslash : {false, true}) {
    SCOPED_TRACE(trailingBackslash ? "registry path with a trailing backslash" : "registry path without one");
    setPortName("COM7");
    ASSERT_EQ(engine::load(trailingBackslash), STATUS_SUCCESS);
    std::string target, data;
    EXPECT_TRUE(kmodel::deviceExists("\\Device\\COM7"));
    EXPECT_TRUE(kmodel::deviceExists("\\Device\\DORMEST0"));
    EXPECT_TRUE(kmodel::symbolicLinkTarget("\\DosDevices\\COM7", &target));
    EXPECT_EQ(target, "\\Device\\COM7");
    EXPECT_TRUE(kmodel::symbolicLinkTarget("\\DosDevices\\DORMEST0", &target));
    EXPECT_EQ(target, "\\Device\\DORMEST0");
    ASSERT_TRUE(serialMapHas("COM7", &data));
    EXPECT_EQ(data, std::string("COM7\0", 5));  // REG_SZ with its terminator
    EXPECT_EQ(engine::trace(false, 0, 25), std::string("BRELKIN DEBUG BUFFER LON\0", 25));
    EXPECT_EQ(engine::trace(true, 0, 29), std::string("BRELKIN DEBUG BUFFER DORMEST\0", 29));
    EXPECT_EQ(engine::timeouts(true), (std::vector<ULONG>{1, MAXULONG, 0, 0, 0}));
    EXPECT_EQ(engine::timeouts(false), (std::vector<ULONG>{0, 0, 0, 0, 0}));

    engine::unload();
    EXPECT_FALSE(kmodel::deviceExists("\\Device\\COM7"));
    EXPECT_FALSE(kmodel::deviceExists("\\Device\\DORMEST0"));
    EXPECT_FALSE(kmodel::symbolicLinkTarget("\\DosDevices\\COM7", nullptr));
    EXPECT_FALSE(kmodel::symbolicLinkTarget("\\DosDevices\\DORMEST0", nullptr));
    EXPECT_FALSE(serialMapHas("COM7", &data));
  }
}
#else
TEST_F(Load, LonPortNameAndTimeoutGiveTheDevicesAndTheirTimeouts) {
  setPortName("LON3");
  ASSERT_EQ(engine::load(true), STATUS_SUCCESS);
  std::string target;
  EXPECT_TRUE(kmodel::symbolicLinkTarget("\\DosDevices\\LON3", &target));
  EXPECT_EQ(target, "\\Device\\LON3");
  EXPECT_TRUE(kmodel::symbolicLinkTarget("\\DosDevices\\BROX0", &target));
  EXPECT_EQ(engine::trace(false, 0, 25), std::string("BRELKIN DEBUG BUFFER LON\0", 25));
  EXPECT_EQ(engine::trace(true, 0, 26), std::string("BRELKIN DEBUG BUFFER BROX\0", 26));
  // LonTimeout absent: 500 ms.
  EXPECT_EQ(engine::timeouts(false), (std::vector<ULONG>{0, 0, 500, 0, 0}));
  EXPECT_EQ(engine::timeouts(true), (std::vector<ULONG>{MAXULONG, MAXULONG, 0, 0, 0}));
  std::string data;
  EXPECT_FALSE(serialMapHas("LON3", &data));
  engine::unload();

  HKEY key;
  RegOpenKeyExA(HKEY_LOCAL_MACHINE, drivertest::keyPath, 0, KEY_ALL_ACCESS, &key);
  DWORD timeout = 250;
  RegSetValueExA(key, "LonTimeout", 0, REG_DWORD, (const BYTE*)&timeout, 4);
  RegCloseKey(key);
  ASSERT_EQ(engine::load(), STATUS_SUCCESS);
  EXPECT_EQ(engine::timeouts(false)[2], 250u);
  engine::unload();
}
#endif

TEST_F(Load, AMissingOrEmptyPortNameFailsTheLoad) {
  setPortName(nullptr);
  EXPECT_EQ(engine::load(), STATUS_OBJECT_NAME_NOT_FOUND);
  setPortName("");
  EXPECT_EQ(engine::load(), STATUS_OBJECT_NAME_INVALID);
  EXPECT_TRUE(kmodel::deviceNames().empty());
}

TEST_F(Load, AFailedServiceDeviceRemovesThePortDevice) {
  setPortName(FRAMEWORK_LON ? "LON1" : "COM7");
  ASSERT_EQ(kmodel::loadDriver("squatter", squatterEntry), STATUS_SUCCESS);
  EXPECT_EQ(engine::load(), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(kmodel::deviceNames(), (std::vector<std::string>{FRAMEWORK_LON ? "\\Device\\BROX0" : "\\Device\\DORMEST0"}));
  EXPECT_FALSE(kmodel::symbolicLinkTarget(FRAMEWORK_LON ? "\\DosDevices\\LON1" : "\\DosDevices\\COM7", nullptr));
  std::string data;
  EXPECT_FALSE(serialMapHas("COM7", &data));
  kmodel::unloadDriver("squatter");
}

TEST_F(Load, AnAllocationFailureAnywhereFailsTheLoadCleanly) {
  setPortName(FRAMEWORK_LON ? "LON1" : "COM7");
  int failures = 0;
  for (int skip = 0; skip < 40; ++skip) {
    kmodel::failPoolAllocations(skip, 1);
    NTSTATUS status = engine::load();
    kmodel::failPoolAllocations(0, 0);
    if (status == STATUS_SUCCESS) {
      engine::unload();
      continue;
    }
    ++failures;
    EXPECT_TRUE(kmodel::deviceNames().empty()) << "skip " << skip;
    EXPECT_EQ(kmodel::outstandingPoolAllocations(), 0u) << "skip " << skip;
  }
  EXPECT_GT(failures, 5);  // the loop reached the allocations of the load
}

struct Information : drivertest::FrameworkTest {};

TEST_F(Information, QuerySetAndFlush) {
  for (HANDLE h : {service}) {
    unsigned char buffer[32];
    memset(buffer, 0xAA, sizeof buffer);
    ULONG_PTR information = 0;
    EXPECT_EQ(kmodel::queryInformation(h, 5 /*FileStandardInformation*/, buffer, sizeof buffer, &information),
              STATUS_SUCCESS);
    EXPECT_EQ(information, 24u);
    EXPECT_EQ(std::string((char*)buffer, 24), std::string(24, '\0'));
    EXPECT_EQ(kmodel::queryInformation(h, 14 /*FilePositionInformation*/, buffer, sizeof buffer, &information),
              STATUS_SUCCESS);
    EXPECT_EQ(information, 8u);
    EXPECT_EQ(kmodel::queryInformation(h, 5, buffer, 10, &information), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(kmodel::queryInformation(h, 4, buffer, sizeof buffer, &information), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(information, 0u);
    EXPECT_EQ(kmodel::setInformation(h, 20 /*FileEndOfFileInformation*/, buffer, 8), STATUS_SUCCESS);
    EXPECT_EQ(kmodel::setInformation(h, 19 /*FileAllocationInformation*/, buffer, 8), STATUS_SUCCESS);
    EXPECT_EQ(kmodel::setInformation(h, 4, buffer, 8), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(FlushFileBuffers(h));
  }
}

}  // namespace
