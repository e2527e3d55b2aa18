#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace {

using httptest::StationGuard;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(HttpConnect, SendsAGetAndLeavesTheTunnelBytesOnTheSocket) {
  StationGuard station(httptest::answering("HTTP/1.0 200 OK\r\nServer: station\r\n\r\n", "\x01tunnel"));
  SOCKET s = INVALID_SOCKET;
  HttpResponse response = {};
  EXPECT_EQ(httpConnect(station.address().c_str(), "/dormestcomm0/dormest", "user", "pw", nullptr, &s, &response),
            200);
  ASSERT_NE(s, INVALID_SOCKET);
  EXPECT_STREQ(response.reason, "OK");
  ASSERT_NE(response.headers, nullptr);
  EXPECT_STREQ(response.headers->name, "Server");
  EXPECT_EQ(httptest::nextByte(s), 0x01);
  EXPECT_EQ(httptest::nextByte(s), 't');

  auto requests = station::requests(station.s, 1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0],
            "GET /dormestcomm0/dormest HTTP/1.0\r\nUser-Agent: RKS1.0\r\nAuthorization: Basic dXNlcjpwdw==\r\n\r\n");
  freeResponse(&response);
  closesocket(s);
}

TEST(HttpConnect, ReturnsAnyOtherStatusWithTheSocketOpen) {
  StationGuard station(
      httptest::answering("HTTP/1.0 404 Not Found\r\n\r\n", "", station::AfterAnswer::Echo));
  SOCKET s = INVALID_SOCKET;
  HttpResponse response = {};
  EXPECT_EQ(httpConnect(station.address().c_str(), "/x", "u", "p", nullptr, &s, &response), 404);
  ASSERT_NE(s, INVALID_SOCKET);
  // The socket is the caller's and still connected.
  ASSERT_EQ(send(s, "z", 1, 0), 1);
  EXPECT_EQ(httptest::nextByte(s), 'z');
  freeResponse(&response);
  closesocket(s);
}

TEST(HttpConnect, AnUnreadableAnswerGivesMinus53AndClosesTheSocket) {
  StationGuard station(httptest::answering("garbage", "", station::AfterAnswer::Close));
  SOCKET s = 1234;
  HttpResponse response = {};
  CaptureStdout();
  EXPECT_EQ(httpConnect(station.address().c_str(), "/x", "u", "p", nullptr, &s, &response), -53);
  std::string printed = GetCapturedStdout();
  EXPECT_EQ(printed.rfind("readResponse failed  WSAGetLastError = ", 0), 0u) << printed;
  EXPECT_EQ(s, INVALID_SOCKET);
  EXPECT_EQ(response.headers, nullptr);
}

TEST(ErrorMessages, EveryCodeHasItsText) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {-50, "Unknown host."},
      {-51, "Unable to connect to host.\nVerify remote station is running."},
      {-52, "Unable to connect to host.\nVerify remote station is running."},
      {-53, "Http error"},
      {-54, "Unknown error"},
      {-49, "Unknown error"},
      {0, "Unknown error"},
      {200, "Unknown error"},
  };
  for (const auto& c : cases) EXPECT_STREQ(getErrorMessage(c.code), c.text) << c.code;
}

}  // namespace
