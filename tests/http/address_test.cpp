#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "internal.h"
#include "support.h"

namespace {

using httptest::StationGuard;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

struct SplitCase {
  const char* text;
  const char* host;
  uint16_t port;
};

TEST(StationAddress, OnlyTheLastColonCountsAndThePortIsReadLikeAtoi) {
  const SplitCase cases[] = {
      {"10.1.2.3:8080", "10.1.2.3", 8080},
      {"10.1.2.3", "10.1.2.3", 80},
      {"station:0", "station", 80},
      {"station:", "station", 80},
      {"station:http", "station", 80},     // no digits
      {"station: 81x", "station", 81},     // leading blank, stops at the first non-digit
      {"station:+82", "station", 82},
      {"a:b:8081", "a:b", 8081},           // only the last colon counts
      {":8082", "", 8082},                 // empty host, for the resolver
      {"station:65616", "station", 80},    // taken as a 16-bit number
      {"station:-1", "station", 65535},
  };
  for (const auto& c : cases) {
    char text[64];
    std::strcpy(text, c.text);
    EXPECT_EQ(splitStationAddress(text), c.port) << c.text;
    EXPECT_STREQ(text, c.host) << c.text;
  }
}

struct DottedCase {
  const char* host;
  bool dotted;
  uint32_t hostOrder;
};

TEST(StationAddress, DottedQuadOnlyWithFourPartsOfDigitsUpTo255) {
  const DottedCase cases[] = {
      {"10.1.2.3", true, 0x0A010203},
      {"127.0.0.1", true, 0x7F000001},
      {"1..2.3", true, 0x01000203},     // an empty part counts as 0
      {"255.255.255.255", true, 0xFFFFFFFF},
      {"...", true, 0},
      {"1.2.3.256", false, 0},
      {"1.2.3", false, 0},
      {"1.2.3.4.5", false, 0},
      {"1.2.3.x", false, 0},
      {"1.2.3.4 ", false, 0},
      {"localhost", false, 0},
      {"", false, 0},
      {"99999999999.1.1.1", false, 0},
  };
  for (const auto& c : cases) {
    uint32_t address = 0xdeadbeef;
    EXPECT_EQ(dottedToAddress(c.host, &address), c.dotted) << c.host;
    if (c.dotted) {
      EXPECT_EQ(ntohl(address), c.hostOrder) << c.host;
    }
  }
}

TEST(StationAddress, ADottedQuadConnectsWithoutTheResolver) {
  StationGuard station(httptest::answering(""));
  SOCKET s = INVALID_SOCKET;
  EXPECT_EQ(openHttpSocket(station.address().c_str(), "/p", "u", "w", &s), 0);
  ASSERT_NE(s, INVALID_SOCKET);
  closesocket(s);
}

TEST(StationAddress, ANameGoesToTheResolver) {
  StationGuard station(httptest::answering(""));
  std::string address = "localhost:" + std::to_string(station::port(station.s));
  SOCKET s = INVALID_SOCKET;
  EXPECT_EQ(openHttpSocket(address.c_str(), nullptr, nullptr, nullptr, &s), 0);
  ASSERT_NE(s, INVALID_SOCKET);
  closesocket(s);
}

TEST(StationAddress, EmptyAddressFailsWithUnknownHostAndNoMessage) {
  SOCKET s = 1234;
  CaptureStdout();
  EXPECT_EQ(openHttpSocket("", "/p", "u", "w", &s), -50);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(s, INVALID_SOCKET);
}

TEST(StationAddress, UnknownHostFailsWithTheResolverError) {
  if (!httptest::resolverIsLoopback()) GTEST_SKIP() << "needs the loopback resolver";
  // 1.2.3.256 is no dotted quad, so it goes to the resolver, which fails.
  for (const char* address : {"no-such-station.invalid:80", "1.2.3.256"}) {
    SOCKET s = 1234;
    CaptureStdout();
    EXPECT_EQ(openHttpSocket(address, "/p", "u", "w", &s), -50) << address;
    std::string printed = GetCapturedStdout();
    EXPECT_EQ(s, INVALID_SOCKET);
    EXPECT_EQ(printed.rfind("!nameToAddress  WSAGetLastError = ", 0), 0u) << printed;
    EXPECT_NE(printed, "!nameToAddress  WSAGetLastError = 0\n");
  }

  // httpConnect reports the same code without the message.
  SOCKET s = 1234;
  HttpResponse response = {};
  CaptureStdout();
  EXPECT_EQ(httpConnect("no-such-station.invalid", "/p", "u", "w", nullptr, &s, &response), -50);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(s, INVALID_SOCKET);
}

TEST(StationAddress, RefusedConnectionFailsWithConnectFailed) {
  // A port that was just listening and is closed now refuses connections.
  uint16_t port;
  {
    StationGuard station(httptest::answering(""));
    port = station::port(station.s);
  }
  std::string address = "127.0.0.1:" + std::to_string(port);
  SOCKET s = 1234;
  CaptureStdout();
  EXPECT_EQ(openHttpSocket(address.c_str(), "/p", "u", "w", &s), -52);
  EXPECT_EQ(GetCapturedStdout(), "connect failed  WSAGetLastError = 10061\n");
  EXPECT_EQ(s, INVALID_SOCKET);

  HttpResponse response = {};
  CaptureStdout();
  EXPECT_EQ(httpConnect(address.c_str(), "/p", "u", "w", nullptr, &s, &response), -52);
  EXPECT_EQ(GetCapturedStdout(), "connect failed  WSAGetLastError = 10061\n");
}

}  // namespace
