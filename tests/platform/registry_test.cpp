// The registry: the ANSI functions over the shared REGEDIT4 store.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support.h"

namespace {

using platformtest::TemporaryRegistry;

const char* const tunnelKey = "System\\CurrentControlSet\\Services\\dormest";

HKEY createKey(const char* path) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                            &key, &disposition),
            ERROR_SUCCESS);
  return key;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Registry : testing::Test {
  TemporaryRegistry registry;
};

TEST_F(Registry, ValuesOfEachTypeRoundTrip) {
  HKEY key = createKey(tunnelKey);
  const BYTE binary[] = {0, 1, 0xfe, 0xff};
  DWORD dword = 0x12345678;
  const char multi[] = "one\0two\0";
  struct Case {
    const char* name;
    DWORD type;
    const BYTE* data;
    DWORD length;
  } cases[] = {
      {"HostAddress", REG_SZ, (const BYTE*)"10.1.2.3:8080", 14},
      {"Quote\"And\\Slash", REG_SZ, (const BYTE*)"a \"b\" \\c", 9},
      {"Empty", REG_SZ, (const BYTE*)"", 1},
      {"NoTerminator", REG_SZ, (const BYTE*)"abc", 3},
      {"Binary", REG_BINARY, binary, sizeof binary},
      {"SilentMode", REG_DWORD, (const BYTE*)&dword, 4},
      {"Multi", REG_MULTI_SZ, (const BYTE*)multi, sizeof multi},
      {"", REG_SZ, (const BYTE*)"default", 8},
  };
  for (const Case& c : cases) ASSERT_EQ(RegSetValueExA(key, c.name, 0, c.type, c.data, c.length), ERROR_SUCCESS);
  RegCloseKey(key);

  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\currentcontrolset\\services\\DORMEST", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  for (const Case& c : cases) {
    BYTE data[64];
    DWORD type = 0, length = sizeof data;
    ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, data, &length), ERROR_SUCCESS) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(std::string((char*)data, length), std::string((const char*)c.data, c.length)) << c.name;
  }
  RegCloseKey(key);

  std::string text = fileText(registry.path);
  EXPECT_EQ(text.rfind("REGEDIT4\n", 0), 0u);
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\dormest]\n"), std::string::npos);
  EXPECT_NE(text.find("\"HostAddress\"=\"10.1.2.3:8080\"\n"), std::string::npos);
  EXPECT_NE(text.find("\"SilentMode\"=dword:12345678\n"), std::string::npos);
  EXPECT_NE(text.find("@=\"default\"\n"), std::string::npos);
}

TEST_F(Registry, AValueTooLargeForTheBufferFails) {
  HKEY key = createKey(tunnelKey);
  ASSERT_EQ(RegSetValueExA(key, "UserName", 0, REG_SZ, (const BYTE*)"operator", 9), ERROR_SUCCESS);
  char data[8];
  DWORD type, length = sizeof data;
  EXPECT_EQ(RegQueryValueExA(key, "UserName", nullptr, &type, (BYTE*)data, &length), ERROR_MORE_DATA);
  EXPECT_EQ(length, 9u);
  length = 0;
  EXPECT_EQ(RegQueryValueExA(key, "UserName", nullptr, &type, nullptr, &length), ERROR_SUCCESS);
  EXPECT_EQ(length, 9u);
  EXPECT_EQ(RegQueryValueExA(key, "Absent", nullptr, &type, (BYTE*)data, &length), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(Registry, MissingKeysAndBadHandles) {
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\NoSuchKey", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  DWORD length = 0;
  EXPECT_EQ(RegQueryValueExA((HKEY)(ULONG_PTR)0x1234, "x", nullptr, nullptr, nullptr, &length), ERROR_INVALID_HANDLE);
  HKEY created = createKey("Software\\A\\B");
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\A"), ERROR_ACCESS_DENIED);  // it has a subkey
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\A\\B"), ERROR_SUCCESS);
  RegCloseKey(created);
  EXPECT_EQ(RegCloseKey(created), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, ValuesPersistAcrossProcesses) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HKEY key;
    DWORD disposition;
    bool ok = RegCreateKeyExA(HKEY_LOCAL_MACHINE, tunnelKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              &disposition) == ERROR_SUCCESS &&
              RegSetValueExA(key, "UserName", 0, REG_SZ, (const BYTE*)"child", 6) == ERROR_SUCCESS;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, tunnelKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  char data[16];
  DWORD length = sizeof data;
  EXPECT_EQ(RegQueryValueExA(key, "UserName", nullptr, nullptr, (BYTE*)data, &length), ERROR_SUCCESS);
  EXPECT_STREQ(data, "child");
  RegCloseKey(key);
}

TEST_F(Registry, ConcurrentWritersLoseNothing) {
  const int processes = 4, threads = 2, values = 15;
  RegCloseKey(createKey(tunnelKey));
  auto writeValues = [&](int writer) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, tunnelKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
    bool ok = true;
    for (int i = 0; i < values; ++i) {
      std::string name = "w" + std::to_string(writer) + "v" + std::to_string(i);
      DWORD v = (DWORD)(writer * 100 + i);
      ok = ok && RegSetValueExA(key, name.c_str(), 0, REG_DWORD, (const BYTE*)&v, 4) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return ok;
  };
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool ok[threads];
      std::vector<std::thread> workers;
      for (int t = 0; t < threads; ++t) workers.emplace_back([&, t] { ok[t] = writeValues(p * threads + t); });
      for (auto& w : workers) w.join();
      _exit(ok[0] && ok[1] ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, tunnelKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  for (int writer = 0; writer < processes * threads; ++writer) {
    for (int i = 0; i < values; ++i) {
      std::string name = "w" + std::to_string(writer) + "v" + std::to_string(i);
      DWORD v = 0, length = 4;
      ASSERT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, (BYTE*)&v, &length), ERROR_SUCCESS) << name;
      EXPECT_EQ(v, (DWORD)(writer * 100 + i));
    }
  }
  RegCloseKey(key);
}

TEST_F(Registry, ADamagedStoreReadsAsEmptyAndIsKeptAsideWhenReplaced) {
  const char* damaged[] = {
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\dormest]\n\"HostAddress\"=\"10.1.",  // truncated
      "\x7f\x45\x4c\x46 garbage \x01\x02",
      "REGEDIT4\n\n\"Orphan\"=\"value\"\n",
      "REGEDIT4\n\n[HKEY_NOWHERE\\x]\n",
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\x]\n\"v\"=dword:123\n",
  };
  for (const char* text : damaged) {
    { std::ofstream(registry.path) << text; }
    testing::internal::CaptureStderr();
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, tunnelKey, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND) << text;
    std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find("cannot be read"), std::string::npos) << text;
  }
  testing::internal::CaptureStderr();
  HKEY key = createKey(tunnelKey);
  RegCloseKey(key);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(fileText(registry.path + ".damaged"), damaged[4]);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, tunnelKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(Registry, AStoreWrittenByHandIsRead) {
  {
    std::ofstream(registry.path) << "REGEDIT4\r\n\r\n"
                                    "; a comment\r\n"
                                    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\brox]\r\n"
                                    "\"LonTimeout\"=dword:000001f4\r\n"
                                    "\"Bytes\"=hex:01,02,\\\r\n"
                                    "  03\r\n";
  }
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\brox", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD timeout = 0, length = 4;
  EXPECT_EQ(RegQueryValueExA(key, "LonTimeout", nullptr, nullptr, (BYTE*)&timeout, &length), ERROR_SUCCESS);
  EXPECT_EQ(timeout, 500u);
  BYTE bytes[8];
  length = sizeof bytes;
  EXPECT_EQ(RegQueryValueExA(key, "Bytes", nullptr, nullptr, bytes, &length), ERROR_SUCCESS);
  EXPECT_EQ(std::string((char*)bytes, length), std::string("\x01\x02\x03", 3));
  RegCloseKey(key);
}

}  // namespace
