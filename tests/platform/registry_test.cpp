// The registry: the ANSI functions over the shared REGEDIT4 store.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support.h"

namespace {

using platformtest::TemporaryRegistry;

// The key most tests write; every path here is relative to HKEY_LOCAL_MACHINE.
const char* const tunnelKey = "System\\CurrentControlSet\\Services\\dormest";

// Creates or opens the key with all access. A failure is recorded as a test failure, but the
// function still returns, so callers go on with whatever handle is left.
HKEY createKey(const char* path) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                            &key, &disposition),
            ERROR_SUCCESS);
  return key;
}

// Reads the whole store file; a file that cannot be opened yields an empty string.
std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets its own temporary store; registry.path names the file, which tests also read and
// write directly.
struct Registry : testing::Test {
  TemporaryRegistry registry;
};

TEST_F(Registry, ValuesOfEachTypeRoundTrip) {
  HKEY key = createKey(tunnelKey);
  const BYTE binary[] = {0, 1, 0xfe, 0xff};
  DWORD dword = 0x12345678;
  // The literal adds its own terminator, so sizeof gives 9 bytes ending in two NULs, the form
  // REG_MULTI_SZ takes.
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
  // The empty name sets the key's default value, which the file writes as @. NoTerminator is
  // stored as exactly 3 bytes.
  for (const Case& c : cases) ASSERT_EQ(RegSetValueExA(key, c.name, 0, c.type, c.data, c.length), ERROR_SUCCESS);
  RegCloseKey(key);

  // Opening with other letter case must find the same key, since key names are matched ignoring
  // case.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\currentcontrolset\\services\\DORMEST", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  for (const Case& c : cases) {
    BYTE data[64];
    DWORD type = 0, length = sizeof data;
    ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, data, &length), ERROR_SUCCESS) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    // Compared with their lengths, so terminators and embedded NULs must come back byte for byte.
    EXPECT_EQ(std::string((char*)data, length), std::string((const char*)c.data, c.length)) << c.name;
  }
  RegCloseKey(key);

  std::string text = fileText(registry.path);
  // rfind from position 0 matches only at the start, so this checks that the header is the file's
  // first line.
  EXPECT_EQ(text.rfind("REGEDIT4\n", 0), 0u);
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\dormest]\n"), std::string::npos);
  EXPECT_NE(text.find("\"HostAddress\"=\"10.1.2.3:8080\"\n"), std::string::npos);
  // A dword is written as 8 hex digits.
  EXPECT_NE(text.find("\"SilentMode\"=dword:12345678\n"), std::string::npos);
  EXPECT_NE(text.find("@=\"default\"\n"), std::string::npos);
}

TEST_F(Registry, AValueTooLargeForTheBufferFails) {
  HKEY key = createKey(tunnelKey);
  ASSERT_EQ(RegSetValueExA(key, "UserName", 0, REG_SZ, (const BYTE*)"operator", 9), ERROR_SUCCESS);
  char data[8];
  DWORD type, length = sizeof data;
  // "operator" with its terminator is 9 bytes, one more than the buffer, so the call fails and
  // reports the size it needs in length.
  EXPECT_EQ(RegQueryValueExA(key, "UserName", nullptr, &type, (BYTE*)data, &length), ERROR_MORE_DATA);
  EXPECT_EQ(length, 9u);
  length = 0;
  // A null data pointer asks only for the size, and the call succeeds.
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
  // A handle value that no open returned is refused instead of being used.
  EXPECT_EQ(RegQueryValueExA((HKEY)(ULONG_PTR)0x1234, "x", nullptr, nullptr, nullptr, &length), ERROR_INVALID_HANDLE);
  HKEY created = createKey("Software\\A\\B");
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\A"), ERROR_ACCESS_DENIED);  // it has a subkey
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\A\\B"), ERROR_SUCCESS);
  RegCloseKey(created);
  // On a second close of the same handle, the call finds it no longer open.
  EXPECT_EQ(RegCloseKey(created), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, ValuesPersistAcrossProcesses) {
  // The child writes through its own process, and the parent reads only after the child exits, so
  // the value can only reach the parent through the store file.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HKEY key;
    DWORD disposition;
    bool ok = RegCreateKeyExA(HKEY_LOCAL_MACHINE, tunnelKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              &disposition) == ERROR_SUCCESS &&
              RegSetValueExA(key, "UserName", 0, REG_SZ, (const BYTE*)"child", 6) == ERROR_SUCCESS;
    // _exit skips stack unwinding, atexit handlers and static destructors, so the copied fixture
    // and test framework are not torn down in the child.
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
  // 4 processes of 2 threads each make 8 writers with 15 values each, 120 in all; writer numbers
  // run from 0 to 7.
  const int processes = 4, threads = 2, values = 15;
  // The key is made before forking, so the writers only open it.
  RegCloseKey(createKey(tunnelKey));
  auto writeValues = [&](int writer) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, tunnelKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
    bool ok = true;
    for (int i = 0; i < values; ++i) {
      std::string name = "w" + std::to_string(writer) + "v" + std::to_string(i);
      // Each value is unique to its writer and index: writer 5, value 3 stores 503.
      DWORD v = (DWORD)(writer * 100 + i);
      // Once a write fails, the short-circuit skips the remaining writes and the writer reports
      // false.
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
      // Writer number p * threads + t gives each thread across all processes its own names:
      // process 3, thread 1 is writer 7.
      for (int t = 0; t < threads; ++t) workers.emplace_back([&, t] { ok[t] = writeValues(p * threads + t); });
      for (auto& w : workers) w.join();
      // With threads at 2, these two flags cover every thread in the child.
      _exit(ok[0] && ok[1] ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    // Every child must exit normally with status 0 before all 120 values are read back.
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

// True if the key exists; the handle is closed at once.
bool keyOpens(const char* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The two markers keep a missing key apart from a missing value in failure messages.
// std::string(text) relies on the stored string carrying its terminator.
std::string textValue(const char* path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
  char text[256];
  DWORD length = sizeof text;
  LONG result = RegQueryValueExA(key, name, nullptr, nullptr, (BYTE*)text, &length);
  RegCloseKey(key);
  return result == ERROR_SUCCESS ? std::string(text) : "<no value>";
}

// Each damaged line is skipped with a warning naming the file and the line;
// the keys around it are read all the same.
TEST_F(Registry, ALineThatCannotBeReadIsSkippedAndCostsNoOtherKey) {
  const std::string good = "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\dormest]\n\"HostAddress\"=\"10.1.2.3\"\n";
  struct Case {
    const char* what;
    std::string bad;
    const char* warning;
  };
  const Case cases[] = {
      {"a string value that is cut short", "[HKEY_LOCAL_MACHINE\\x]\n\"v\"=\"10.1.", "line 4: a string value is not closed"},
      {"a value before any key", "\"Orphan\"=\"value\"", "line 3: a value comes before any key"},
      {"an unknown root", "[HKEY_NOWHERE\\x]\n\"v\"=\"w\"", "line 3: the key does not start with a known root"},
      {"a dword of three digits", "[HKEY_LOCAL_MACHINE\\x]\n\"v\"=dword:123", "line 4: a dword value is not 8"},
      {"a key 100,000 levels deep", "[HKEY_LOCAL_MACHINE" + [] {
         std::string deep;
         for (int i = 0; i < 100000; ++i) deep += "\\a";
         return deep;
       }() + "]\n\"v\"=\"w\"", "line 3: the key does not start with a known root, or is too deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    { std::ofstream(registry.path) << "REGEDIT4\n\n" << c.bad << "\n\n" << good; }
    // The warning from the first read after the file changes is captured and must carry the file
    // path in front of its text.
    testing::internal::CaptureStderr();
    EXPECT_EQ(textValue(tunnelKey, "HostAddress"), "10.1.2.3");
    std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find(registry.path + " " + c.warning), std::string::npos) << warning;
    EXPECT_EQ(textValue(tunnelKey, "HostAddress"), "10.1.2.3");  // warned once only
  }
  // The next write keeps the damaged file aside and drops only its bad lines.
  testing::internal::CaptureStderr();
  // A write rewrites the store; its stderr is captured and discarded.
  HKEY key = createKey("Software\\New");
  RegCloseKey(key);
  testing::internal::GetCapturedStderr();
  // The damaged copy still holds the deep key line, while the rewritten store below no longer has
  // it, yet the good key beside it survives.
  EXPECT_NE(fileText(registry.path + ".damaged").find("[HKEY_LOCAL_MACHINE\\a\\a\\a"), std::string::npos);
  EXPECT_EQ(textValue(tunnelKey, "HostAddress"), "10.1.2.3");
  EXPECT_TRUE(keyOpens("Software\\New"));
  EXPECT_EQ(fileText(registry.path).find("\\a\\a"), std::string::npos);
}

TEST_F(Registry, AFileThatIsNoRegistryReadsAsEmptyAndIsKeptAsideWhenReplaced) {
  // Bytes that do not begin with any registry header.
  const char* garbage = "\x7f\x45\x4c\x46 garbage \x01\x02";
  { std::ofstream(registry.path) << garbage; }
  testing::internal::CaptureStderr();
  // Such a file reads as empty, so no key opens, and a warning says it is no registry file.
  EXPECT_FALSE(keyOpens(tunnelKey));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("is no registry file"), std::string::npos);
  testing::internal::CaptureStderr();
  HKEY key = createKey(tunnelKey);
  RegCloseKey(key);
  testing::internal::GetCapturedStderr();
  // The replaced file is kept byte for byte beside the store, with a .damaged suffix.
  EXPECT_EQ(fileText(registry.path + ".damaged"), garbage);
  EXPECT_TRUE(keyOpens(tunnelKey));
}

// What regedit of a newer system exports: its header, UTF-16LE with a
// byte-order mark, or UTF-8.
TEST_F(Registry, VersionFiveFilesAreReadInUtf16AndUtf8) {
  // The version 5 header with CRLF line endings; the name holds one character encoded in two UTF-8
  // bytes.
  const std::string text = "Windows Registry Editor Version 5.00\r\n\r\n"
                           "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\dormest]\r\n"
                           "\"UserName\"=\"Ren\xC3\xA9\"\r\n"
                           "\"SilentMode\"=dword:00000001\r\n";
  // The UTF-16LE form starts with the byte-order mark and writes each character as its low byte
  // followed by a zero byte, which holds because every code here is below 256.
  std::string utf16 = "\xFF\xFE";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = (unsigned char)text[i];
    unsigned code = c;
    // Joins the two bytes into one code and consumes the second: 0xA9 & 0x3F is 0x29, and OR 0xC0
    // gives 0xE9. This decodes only a lead byte of 0xC3.
    if (c == 0xC3) code = 0xC0 | ((unsigned char)text[++i] & 0x3F);  // the one two-byte character
    utf16.push_back((char)code);
    utf16.push_back('\0');
  }
  // The same store as UTF-16LE with a mark, UTF-8 with a mark and UTF-8 without one.
  for (const std::string& file : {utf16, "\xEF\xBB\xBF" + text, text}) {
    { std::ofstream(registry.path, std::ios::binary) << file; }
    EXPECT_EQ(textValue(tunnelKey, "UserName"), "Ren\xE9");  // the ANSI text of it
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, tunnelKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD silent = 0, length = 4;
    EXPECT_EQ(RegQueryValueExA(key, "SilentMode", nullptr, nullptr, (BYTE*)&silent, &length), ERROR_SUCCESS);
    EXPECT_EQ(silent, 1u);
    RegCloseKey(key);
  }
}

TEST_F(Registry, ValuesOfARootKeySurviveTheNextWrite) {
  { std::ofstream(registry.path) << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE]\n\"AtTheRoot\"=\"kept\"\n"; }
  // The write rewrites the store from what was read, so values set on the root key itself must
  // come back under the bare root section.
  HKEY key = createKey(tunnelKey);
  RegCloseKey(key);
  // An empty path opens the root key itself.
  EXPECT_EQ(textValue("", "AtTheRoot"), "kept");
  EXPECT_NE(fileText(registry.path).find("[HKEY_LOCAL_MACHINE]\n\"AtTheRoot\"=\"kept\""), std::string::npos);
}

TEST_F(Registry, AKeyDeeperThanWindowsAllowsIsRefused) {
  std::string path;
  // 512 names deep: "a", then "\a" 511 times. That depth is accepted, and one more level is
  // refused.
  for (int i = 0; i < 512; ++i) path += i == 0 ? "a" : "\\a";
  HKEY key = nullptr;
  DWORD disposition;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  RegCloseKey(key);
  path += "\\a";
  EXPECT_NE(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
}

TEST_F(Registry, AChangeThatCannotBeWrittenIsNotSeenLater) {
  HKEY key = createKey(tunnelKey);
  // The store's temporary file cannot be made: the write fails.
  std::string temporary = registry.path + ".tmp." + std::to_string(getpid());
  // A directory at the temporary file's path, named after the store and this process id, keeps
  // that file from being created.
  ASSERT_EQ(mkdir(temporary.c_str(), 0755), 0);
  const char value[] = "lost";
  EXPECT_NE(RegSetValueExA(key, "Never", 0, REG_SZ, (const BYTE*)value, sizeof value), ERROR_SUCCESS);
  // The failed write must leave nothing behind in memory either, so a later read finds no value.
  EXPECT_EQ(textValue(tunnelKey, "Never"), "<no value>");
  rmdir(temporary.c_str());
  RegCloseKey(key);
}

TEST_F(Registry, AStoreWrittenByHandIsRead) {
  {
    // Written with CRLF endings, a comment line starting with ';' and a hex value continued by a
    // trailing backslash onto an indented line.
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
  // 0x1f4 is 500.
  EXPECT_EQ(timeout, 500u);
  BYTE bytes[8];
  length = sizeof bytes;
  EXPECT_EQ(RegQueryValueExA(key, "Bytes", nullptr, nullptr, bytes, &length), ERROR_SUCCESS);
  // The continued line adds its byte to the first two, giving 01, 02, 03 in one value.
  EXPECT_EQ(std::string((char*)bytes, length), std::string("\x01\x02\x03", 3));
  RegCloseKey(key);
}

}  // namespace
