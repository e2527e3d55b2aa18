#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace {

using httptest::StationGuard;

// Sends one request to a fresh station and returns the bytes it received.
std::string sentBytes(const char* method, const char* path, HeaderField* extra, const char* user,
                      const char* password) {
  StationGuard station(httptest::answering("HTTP/1.0 200 OK\r\n\r\n"));
  SOCKET s;
  EXPECT_EQ(openHttpSocket(station.address().c_str(), path, user, password, &s), 0);
  EXPECT_EQ(writeRequest(s, method, path, extra, user, password), 1);
  auto requests = station::requests(station.s, 1);
  closesocket(s);
  return requests.empty() ? std::string() : requests[0];
}

TEST(WriteRequest, SendsRequestLineUserAgentAuthorizationAndBlankLine) {
  EXPECT_EQ(sentBytes("GET", "/dormestcomm0/dormest", nullptr, "user", "password"),
            "GET /dormestcomm0/dormest HTTP/1.0\r\n"
            "User-Agent: RKS1.0\r\n"
            "Authorization: Basic dXNlcjpwYXNzd29yZA==\r\n"
            "\r\n");
  EXPECT_EQ(sentBytes("POST", "/broxcomm0/brox0", nullptr, "", ""),
            "POST /broxcomm0/brox0 HTTP/1.0\r\n"
            "User-Agent: RKS1.0\r\n"
            "Authorization: Basic Og==\r\n"
            "\r\n");
}

TEST(WriteRequest, ExtraHeadersGoOutFromTheListHeadOnwards) {
  HeaderField* list = nullptr;
  addHeaderField(&list, "A", "1");
  addHeaderField(&list, "B", "2");
  addHeaderField(&list, "C", "3");
  EXPECT_EQ(sentBytes("GET", "/x", list, "u", "p"),
            "GET /x HTTP/1.0\r\n"
            "User-Agent: RKS1.0\r\n"
            "Authorization: Basic dTpw\r\n"
            "C: 3\r\n"
            "B: 2\r\n"
            "A: 1\r\n"
            "\r\n");
  freeHeaderList(list);
}

TEST(WriteRequest, LongestCredentialsGiveA90CharacterAuthorizationValue) {
  std::string user(31, 'u'), password(31, 'p');
  std::string request = sentBytes("GET", "/x", nullptr, user.c_str(), password.c_str());
  std::string prefix = "Authorization: ";
  size_t start = request.find(prefix);
  ASSERT_NE(start, std::string::npos);
  size_t end = request.find("\r\n", start);
  EXPECT_EQ(end - start - prefix.size(), 6u + 84u);
}

TEST(WriteRequest, LongLinesAndMethodsGoOutWhole) {
  std::string path = "/" + std::string(1000, 'p');
  std::string method(60, 'M');  // longer than a fixed 50-byte margin would hold
  std::string value(5000, 'v');
  HeaderField* list = newHeaderField("Long", value.c_str());
  EXPECT_EQ(sentBytes(method.c_str(), path.c_str(), list, "u", "p"),
            method + " " + path + " HTTP/1.0\r\nUser-Agent: RKS1.0\r\nAuthorization: Basic dTpw\r\nLong: " +
                value + "\r\n\r\n");
  freeHeaderList(list);
}

TEST(WriteRequest, FailsWhenTheSocketCannotSend) {
  StationGuard station(httptest::answering(""));
  SOCKET s;
  ASSERT_EQ(openHttpSocket(station.address().c_str(), "/", "u", "p", &s), 0);
  shutdown(s, SD_SEND);
  EXPECT_EQ(writeRequest(s, "GET", "/x", nullptr, "u", "p"), 0);
  closesocket(s);
}

// Two threads writing requests at once, with lines long enough to need more
// than a small buffer: each station receives exactly its own request.
TEST(WriteRequest, ConcurrentWritersDoNotShareALineBuffer) {
  auto writer = [](char letter, std::string* received) {
    std::string value(3000, letter);
    HeaderField* list = newHeaderField("X", value.c_str());
    for (int i = 0; i < 20; ++i) {
      std::string got = sentBytes("POST", "/p", list, "u", "p");
      if (got.find("X: " + value + "\r\n") == std::string::npos) *received = got;
    }
    freeHeaderList(list);
  };
  std::string badA, badB;
  std::thread a(writer, 'a', &badA);
  std::thread b(writer, 'b', &badB);
  a.join();
  b.join();
  EXPECT_EQ(badA, "");
  EXPECT_EQ(badB, "");
}

TEST(HeaderList, AddPutsNodesInFrontAndCopiesTheStrings) {
  char name[] = "Name";
  HeaderField* list = nullptr;
  EXPECT_EQ(addHeaderField(&list, name, "v1"), list);
  name[0] = 'X';
  addHeaderField(&list, "Second", "v2");
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->name, "Second");
  ASSERT_NE(list->next, nullptr);
  EXPECT_STREQ(list->next->name, "Name");
  EXPECT_STREQ(list->next->value, "v1");
  EXPECT_EQ(list->next->next, nullptr);
  freeHeaderList(list);
  freeHeaderList(nullptr);
}

}  // namespace
