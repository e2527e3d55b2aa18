// The LON tunnel's end-to-end fixture: the real driver on the kernel model
// (DRIVER_IMAGE, loaded from the flavour's service key), the tunnel's
// threads, and the station simulator serving the flavour in LON-frame mode
// over loopback TCP, with an application that uses the Win32 calls on the
// LON port. Built for each flavour that carries LON messages.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "password.h"
#include "support.h"

namespace lontest {

using namespace tunneltest;

const char* const portName = "\\\\.\\LON1";

inline HANDLE openPort() {
  return CreateFileA(portName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

inline bool writeMessage(HANDLE port, const std::string& message) {
  DWORD n = 0;
  return WriteFile(port, message.data(), (DWORD)message.size(), &n, nullptr) && n == message.size();
}

// One read: one message (an empty one too). Reads that time out (after
// LonTimeout) are retried.
inline std::string readMessage(HANDLE port) {
  char buffer[2048];
  for (int attempt = 0; attempt < 20; ++attempt) {
    DWORD n = 0;
    if (ReadFile(port, buffer, sizeof buffer, &n, nullptr)) return std::string(buffer, n);
  }
  return "<no message>";
}

// A station that serves this flavour's paths in LON-frame mode.
inline station::Config stationConfig() {
  station::Config config;
  config.lonFrames = true;
  config.flavours = {&flavour::names};
  return config;
}

struct LonEndToEnd : testing::Test {
  platformtest::TemporaryRegistry registry;
  ScriptedBoxes boxes;
  ScriptedDialogs dialogs;
  ConsoleCapture console;
  station::Station* station = nullptr;
  TunnelData data;

  void SetUp() override {
    station::Config config = stationConfig();
    config.users = {{"lon", "pw"}};
    station = station::start(config);
    ASSERT_NE(station, nullptr);
    setText("ImagePath", DRIVER_IMAGE);
    setText(flavour::portNameValue, "LON1");
    setText("HostAddress", station::address(station));
    setText("UserName", "lon");
    char encoded[128];
    encodePassword("pw", 2, encoded, sizeof encoded);
    setText("Password", encoded);
    setDword(contract::stationIndexValue, 2);
    kmodel::boot();
    ASSERT_EQ(kmodel::loadDriverFromServiceKey(flavour::tunnelKeyName), STATUS_SUCCESS);
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &wsa), 0);
    std::memset(&data, 0, sizeof data);
    ASSERT_EQ(tunnelStart(&data), 1);
  }

  void TearDown() override {
    tunnelStop(&data);
    for (HANDLE h : {data.openEvent, data.readEvent, data.writeEvent, data.controlEvent}) CloseHandle(h);
    WSACleanup();
    kmodel::shutdown();
    station::stop(station);
  }
};

}  // namespace lontest
