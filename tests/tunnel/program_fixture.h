// The tunnel program as a child process: a registry of its own, a station
// simulator, the tunnel set up as a person sets it up from a shell, and a
// directory of its own for the ports it presents.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/process.h"
#include "support.h"

namespace tunneltest {

using testprocess::Process;
using testprocess::spawn;

inline std::string fileText(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct TemporaryDirectory {
  std::string path;
  TemporaryDirectory() {
    char pattern[] = "/tmp/ports-test-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path = pattern;
  }
  ~TemporaryDirectory() {
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") unlink((path + "/" + name).c_str());
      }
      closedir(d);
    }
    rmdir(path.c_str());
  }
};

struct Program : testing::Test {
  platformtest::TemporaryRegistry registry;
  TemporaryDirectory portDir;
  station::Station* station = nullptr;

  // The station this test needs; by default one that echoes.
  virtual station::Config stationConfig() { return station::Config(); }

  void SetUp() override {
    station = station::start(stationConfig());
    ASSERT_NE(station, nullptr);
    setText("ImagePath", DORMEST_IMAGE);  // as installation leaves it
    configure({"serial", "ComPortName=COM7", "HostAddress=" + station::address(station)});
  }
  void TearDown() override { station::stop(station); }
  std::vector<std::string> environment() const { return {"QUENMAR_REGISTRY=" + registry.path}; }

  void deleteValue(const char* name) {
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, tunnelKey.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegDeleteValueA(key, name);
    RegCloseKey(key);
  }

  // The LON driver's service key as installation leaves it.
  void installLonDriver() {
    HKEY key;
    DWORD disposition;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\brox", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    RegSetValueExA(key, "ImagePath", 0, REG_SZ, (const BYTE*)BROX_IMAGE, (DWORD)sizeof BROX_IMAGE);
    RegCloseKey(key);
  }

  // The tunnel's settings as a person sets them up from a shell.
  void configure(const std::vector<std::string>& settings) {
    std::vector<std::string> argv = {QATCONFIG_PROGRAM, "set"};
    argv.insert(argv.end(), settings.begin(), settings.end());
    Process p = spawn(argv, environment());
    ASSERT_GT(p.pid, 0);
    std::string out;
    ASSERT_EQ(testprocess::finish(p, &out, "qatconfig set"), 0) << out;
  }
};

}  // namespace tunneltest
