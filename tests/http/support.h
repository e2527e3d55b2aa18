// Shared pieces of the HTTP library tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "quenmarHttp.h"
#include "station.h"

namespace httptest {

// A station that stops when the test ends.
struct StationGuard {
  station::Station* s;
  explicit StationGuard(const station::Config& config) : s(station::start(config)) {
    if (s == nullptr) ADD_FAILURE() << "station did not start";
  }
  ~StationGuard() { station::stop(s); }
  std::string address() const { return station::address(s); }
  StationGuard(const StationGuard&) = delete;
  StationGuard& operator=(const StationGuard&) = delete;
};

inline station::Config answering(const std::string& answer, const std::string& tunnelBytes = "",
                                 station::AfterAnswer after = station::AfterAnswer::Hold) {
  station::Config config;
  config.canned = true;
  config.rawAnswer = answer;
  config.greeting = tunnelBytes;
  config.after = after;
  return config;
}

// The next byte on a socket, or -1 when none came.
inline int nextByte(SOCKET s) {
  char c;
  return recv(s, &c, 1, 0) == 1 ? (unsigned char)c : -1;
}

// True when the resolver of this test run cannot reach a name server.
inline bool resolverIsLoopback() {
  const char* flag = std::getenv("LOOPBACK_RESOLVER");
  return flag != nullptr && std::string(flag) == "1";
}

}  // namespace httptest
