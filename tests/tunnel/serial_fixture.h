// The serial tunnel's test fixture: the real dormest driver on the kernel
// model, the service's threads, and the station simulator over loopback TCP,
// with an application's side that uses the Win32 calls on the COM port.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>

#include "password.h"
#include "support.h"

namespace serialtest {

using namespace tunneltest;

const char* const portName = "\\\\.\\COM7";

// A station address where nothing listens.
inline std::string refusedAddress() {
  station::Station* s = station::start(station::Config());
  std::string address = station::address(s);
  station::stop(s);
  return address;
}

inline void setPassword(const std::string& plain) {
  char encoded[128];
  encodePassword(plain.c_str(), (int)plain.size(), encoded, sizeof encoded);
  setText("Password", encoded);
}

// The application's side: a synchronous handle on the COM port. Reads
// return what has arrived, or wait up to 200 ms for a first byte.
inline HANDLE openPort() {
  HANDLE h = CreateFileA(portName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    COMMTIMEOUTS t = {MAXDWORD, MAXDWORD, 200, 0, 5000};
    SetCommTimeouts(h, &t);
  }
  return h;
}

inline bool writeAll(HANDLE h, const std::string& bytes) {
  DWORD n = 0;
  return WriteFile(h, bytes.data(), (DWORD)bytes.size(), &n, nullptr) && n == bytes.size();
}

inline std::string readUpTo(HANDLE h, size_t count, int timeoutMs = 5000) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[4096];
  while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
    DWORD n = 0;
    DWORD want = (DWORD)std::min(sizeof buffer, count - got.size());
    if (!ReadFile(h, buffer, want, &n, nullptr)) break;
    got.append(buffer, n);
  }
  return got;
}

inline std::string randomBytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = (char)(random() & 0xFF);
  return bytes;
}

struct SerialTunnel : testing::Test {
  platformtest::TemporaryRegistry registry;
  ScriptedBoxes boxes;
  ScriptedDialogs dialogs;
  ConsoleCapture console;
  station::Station* station = nullptr;
  TunnelData data;
  bool stopped = false;
  StationLimits savedLimits = stationLimits;

  virtual DWORD consoleMode() const { return 0; }
  virtual void configure(station::Config*) const {}

  void SetUp() override {
    station::Config config;
    config.users = {{"operator", "s3cret"}};
    configure(&config);
    station = station::start(config);
    ASSERT_NE(station, nullptr);
    setText("ImagePath", DORMEST_IMAGE);
    setText("ComPortName", "COM7");
    setText("HostAddress", station::address(station));
    setText("UserName", "operator");
    setPassword("s3cret");
    kmodel::boot();
    ASSERT_EQ(kmodel::loadDriverFromServiceKey("dormest"), STATUS_SUCCESS);
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &wsa), 0);
    std::memset(&data, 0, sizeof data);
    data.consoleMode = consoleMode();
    ASSERT_EQ(dormestStart(&data), 1);
  }

  void TearDown() override {
    if (!stopped) dormestStop(&data);
    // What the end of the service's process would close.
    for (HANDLE h : {data.openEvent, data.readEvent, data.writeEvent, data.controlEvent, data.debugEvent}) {
      if (h != nullptr) CloseHandle(h);
    }
    WSACleanup();
    kmodel::shutdown();
    station::stop(station);
    stationLimits = savedLimits;
  }

  void expectEcho(HANDLE port, const std::string& line) {
    ASSERT_TRUE(writeAll(port, line));
    EXPECT_EQ(readUpTo(port, line.size()), line);
  }
};

}  // namespace serialtest
