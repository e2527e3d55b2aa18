#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace {

using httptest::StationGuard;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Answer {
  const char* what;
  std::string bytes;   // what the station answers
  bool accepted;
  std::string version;
  int status;
  std::string reason;
  Headers headers;
};

Headers listOf(const HeaderField* h) {
  Headers out;
  for (; h != nullptr; h = h->next) out.emplace_back(h->name, h->value);
  return out;
}

// Reads the answer with readResponse; the station sends "T" after it and
// closes, and "T" must be the next byte on the socket when the answer was
// accepted.
void check(const Answer& a) {
  SCOPED_TRACE(a.what);
  StationGuard station(httptest::answering(a.bytes, "T", station::AfterAnswer::Close));
  SOCKET s;
  ASSERT_EQ(openHttpSocket(station.address().c_str(), "/", "u", "p", &s), 0);
  ASSERT_EQ(writeRequest(s, "GET", "/", nullptr, "u", "p"), 1);
  HttpResponse response = {};
  int ok = readResponse(s, &response);
  EXPECT_EQ(ok, a.accepted ? 1 : 0);
  if (a.accepted) {
    EXPECT_EQ(response.version, a.version);
    EXPECT_EQ(response.status, a.status);
    EXPECT_EQ(response.reason, a.reason);
    EXPECT_EQ(listOf(response.headers), a.headers);
    EXPECT_EQ(httptest::nextByte(s), 'T');
  } else {
    EXPECT_EQ(response.headers, nullptr);
  }
  freeResponse(&response);
  EXPECT_EQ(response.headers, nullptr);
  closesocket(s);
}

TEST(ReadResponse, StatusLines) {
  const std::string reason31(31, 'r');
  const Answer answers[] = {
      {"no headers", "HTTP/1.1 200 OK\r\n\r\n", true, "HTTP/1.1", 200, "OK", {}},
      {"bare LF ends lines", "HTTP/1.0 404 Not Found\n\n", true, "HTTP/1.0", 404, "Not Found", {}},
      {"several spaces", "HTTP/1.0   503   Busy now\r\n\r\n", true, "HTTP/1.0", 503, "Busy now", {}},
      {"reason of 31", "HTTP/1.0 200 " + reason31 + "\r\n\r\n", true, "HTTP/1.0", 200, reason31, {}},
      {"reason of 32", "HTTP/1.0 200 " + reason31 + "x\r\n\r\n", false, "", 0, "", {}},
      {"CR not followed by LF", "HTTP/1.0 200 OK\rX\n\r\n", false, "", 0, "", {}},
      {"version cut at 15, the 16th byte dropped", "ABCDEFGHIJKLMNOPQ 200 OK\r\n\r\n", true,
       "ABCDEFGHIJKLMNO", 0, "200 OK", {}},
      // The code token ends only at a space or after 7 bytes, so it runs on
      // into the next line: "200\r\nA:" is read as 200, the space after it is
      // dropped, and "b" becomes the reason.
      {"code without reason", "HTTP/1.0 200\r\nA: b\r\n\r\n", true, "HTTP/1.0", 200, "b", {}},
      {"reason's first byte taken whatever it is", "HTTP/1.0 200 \r\n\r\n", true, "HTTP/1.0", 200, "\r",
       {}},
      {"closed inside the status line", "HTTP/1.0 200 OK", false, "", 0, "", {}},
      {"closed before anything", "", false, "", 0, "", {}},
  };
  for (const auto& a : answers) check(a);
}

TEST(ReadResponse, HeaderLines) {
  const Answer answers[] = {
      {"arrival order", "HTTP/1.0 200 OK\r\nServer: station\r\nContent-Length: 0\r\n\r\n", true, "HTTP/1.0",
       200, "OK", {{"Server", "station"}, {"Content-Length", "0"}}},
      {"space before the colon", "HTTP/1.0 200 OK\r\nContent-Type : text/plain\r\n\r\n", true, "HTTP/1.0",
       200, "OK", {{"Content-Type", "text/plain"}}},
      {"ends right after the colon", "HTTP/1.0 200 OK\r\nEmpty:\r\n\r\n", true, "HTTP/1.0", 200, "OK",
       {{"Empty", "\r"}}},
      {"bare LF right after the colon takes the next line", "HTTP/1.0 200 OK\r\nEmpty:\nNext: v\r\n\r\n",
       true, "HTTP/1.0", 200, "OK", {{"Empty", "\nNext: v"}}},
      {"no folding", "HTTP/1.0 200 OK\r\nA: 1\r\n continued\r\n\r\n", true, "HTTP/1.0", 200, "OK",
       {{"A", "1"}, {"", "continued"}}},
      {"CR inside a value stays with the byte after it", "HTTP/1.0 200 OK\r\nA: x\ry\r\r\n\r\n", true,
       "HTTP/1.0", 200, "OK", {{"A", "x\ry\r\r"}}},
      {"CR inside a name stays with the byte after it", "HTTP/1.0 200 OK\r\nN\r:a: v\r\n\r\n", true,
       "HTTP/1.0", 200, "OK", {{"N\r:a", "v"}}},
      {"line ends inside the name", "HTTP/1.0 200 OK\r\nA: 1\r\nBroken\r\n\r\n", false, "", 0, "", {}},
      {"bare LF inside the name", "HTTP/1.0 200 OK\r\nBroken\n\r\n", false, "", 0, "", {}},
      {"closed inside the headers", "HTTP/1.0 200 OK\r\nA: 1\r\nB: 2", false, "", 0, "", {}},
  };
  for (const auto& a : answers) check(a);
}

TEST(ReadResponse, AFailedStatusLineLeavesTheHeaderListAlone) {
  StationGuard station(httptest::answering("HTTP/1.0 200 OK\rX\n\r\n"));
  SOCKET s;
  ASSERT_EQ(openHttpSocket(station.address().c_str(), "/", "u", "p", &s), 0);
  ASSERT_EQ(writeRequest(s, "GET", "/", nullptr, "u", "p"), 1);
  HttpResponse response = {};
  HeaderField* earlier = newHeaderField("Earlier", "list");
  response.headers = earlier;
  EXPECT_EQ(readResponse(s, &response), 0);
  EXPECT_EQ(response.headers, earlier);
  freeResponse(&response);
  closesocket(s);
}

TEST(ReadResponse, AnEndlessHeaderLineFailsInsteadOfExhaustingMemory) {
  // The station keeps sending one line; the client gives up at its cap
  // without waiting for the end.
  std::string endless = "HTTP/1.0 200 OK\r\nX: " + std::string(64 * 1024, 'x');
  const Answer answers[] = {
      {"endless value", endless, false, "", 0, "", {}},
      {"endless name", "HTTP/1.0 200 OK\r\n" + std::string(64 * 1024, 'n'), false, "", 0, "", {}},
  };
  for (const auto& a : answers) check(a);

  std::string many = "HTTP/1.0 200 OK\r\n";
  for (int i = 0; i < 20000; ++i) many += "H: v\r\n";  // 120 KB of headers
  check({"endless number of lines", many + "\r\n", false, "", 0, "", {}});

  // A long line under the cap is fine.
  std::string value(4000, 'v');
  check({"long line under the cap", "HTTP/1.0 200 OK\r\nLong: " + value + "\r\n\r\n", true, "HTTP/1.0", 200,
         "OK", {{"Long", value}}});
}

}  // namespace
