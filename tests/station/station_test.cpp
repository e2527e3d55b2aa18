// The station simulator's own rules: which request gets which answer, and the
// tunnel peer over real loopback connections.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "servlet.h"
#include "station.h"

namespace {

// Builds a minimal HTTP/1.0 request with an optional Basic header. The final empty line ends the
// headers.
std::string request(const std::string& method, const std::string& path, const std::string& basic = "") {
  std::string text = method + " " + path + " HTTP/1.0\r\nUser-Agent: test\r\n";
  if (!basic.empty()) text += "Authorization: Basic " + basic + "\r\n";
  return text + "\r\n";
}

// decide() chooses the answer from the configuration, the parsed request and a callback that says
// whether a tunnel is already open on the path. The path has the form name, "comm", digits, then
// name. POSTing to that name plus a digit is a keep-alive, and the faulty configuration replaces
// the keep-alive and tunnel statuses.
TEST(Servlet, AnswersByPathMethodAuthorizationAndFaults) {
  station::Config config;
  config.users = {{"u", "p"}};  // "u:p" is dTpw in Base64
  // The copy keeps the same user, so only the configured statuses differ.
  station::Config faulty = config;
  faulty.keepAliveStatus = 401;
  faulty.tunnelStatus = 500;
  struct Case {
    const char* what;
    const station::Config* config;
    std::string text;
    bool open;  // a tunnel on the path is open already
    int status;
    bool opensTunnel;
  };
  const Case cases[] = {
      {"serial tunnel", &config, request("GET", "/dormestcomm0/dormest", "dTpw"), false, 200, true},
      {"LON tunnel, index 3", &config, request("GET", "/broxcomm3/brox", "dTpw"), false, 200, true},
      {"second tunnel on a path", &config, request("GET", "/dormestcomm0/dormest", "dTpw"), true, 503, false},
      {"keep-alive", &config, request("POST", "/broxcomm0/brox0", "dTpw"), false, 200, false},
      {"no authorization", &config, request("GET", "/dormestcomm0/dormest"), false, 401, false},
      {"wrong password", &config, request("GET", "/dormestcomm0/dormest", "dTpx"), false, 401, false},
      {"unknown path", &config, request("GET", "/dormestcomm0/other", "dTpw"), false, 404, false},
      {"index without digits", &config, request("GET", "/broxcommX/brox", "dTpw"), false, 404, false},
      {"tunnel path posted", &config, request("POST", "/dormestcomm0/dormest", "dTpw"), false, 405, false},
      {"configured keep-alive status", &faulty, request("POST", "/dormestcomm0/dormest0", "dTpw"), false, 401, false},
      {"configured tunnel status", &faulty, request("GET", "/dormestcomm0/dormest", "dTpw"), false, 500, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    station::Request r = station::parseRequest(c.text);
    // The lambda stands in for the station's record of open tunnels and gives c.open for every
    // path.
    station::Answer a = station::decide(*c.config, r, [&](const std::string&) { return c.open; });
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.opensTunnel, c.opensTunnel);
    // Thirteen characters cover "HTTP/1.0 " (9), the three-digit status and the following space.
    EXPECT_EQ(a.bytes.substr(0, 13), "HTTP/1.0 " + std::to_string(c.status) + " ");
  }
  EXPECT_EQ(station::parseRequest(request("GET", "/x", "dTpw")).credentials, "u:p");

  station::Config stalling = config;
  stalling.tunnelFault = station::AnswerFault::Silent;
  // A Silent tunnel fault is carried on the answer, and the tunnel is not opened.
  station::Answer stalled = station::decide(stalling, station::parseRequest(request("GET", "/broxcomm0/brox", "dTpw")),
                                            [](const std::string&) { return false; });
  EXPECT_EQ(stalled.fault, station::AnswerFault::Silent);
  EXPECT_FALSE(stalled.opensTunnel);
  station::Config malformed = config;
  // The configured malformed answer replaces the answer's bytes word for word.
  malformed.malformedTunnelAnswer = "nonsense";
  EXPECT_EQ(station::decide(malformed, station::parseRequest(request("GET", "/broxcomm0/brox", "dTpw")),
                            [](const std::string&) { return false; }).bytes,
            "nonsense");
}

// Connects to the station's port on loopback. On failure it closes the socket and returns -1.
int connectTo(station::Station* s) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(station::port(s));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, (sockaddr*)&address, sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until `count` bytes arrive or the peer closes or fails, so it may return fewer. Capping
// each recv at what is still needed leaves later bytes in the socket.
std::string receive(int fd, size_t count) {
  std::string got;
  char buffer[512];
  while (got.size() < count) {
    ssize_t n = recv(fd, buffer, std::min(sizeof buffer, count - got.size()), 0);
    if (n <= 0) break;
    got.append(buffer, (size_t)n);
  }
  return got;
}

TEST(Station, EchoesLonFramesWholeAndRefusesASecondTunnelOnThePath) {
  station::Config config;
  config.lonFrames = true;
  station::Station* s = station::start(config);
  ASSERT_NE(s, nullptr);
  int first = connectTo(s);
  std::string get = request("GET", "/broxcomm1/brox");
  ASSERT_EQ(send(first, get.data(), get.size(), 0), (ssize_t)get.size());
  const std::string ok = "HTTP/1.0 200 OK\r\nServer: quenmar-station\r\n\r\n";
  EXPECT_EQ(receive(first, ok.size()), ok);
  // Waiting until the station counts the tunnel as open makes the second request see the path
  // taken and get 503.
  ASSERT_TRUE(station::waitForOpenTunnels(s, 1));

  int second = connectTo(s);
  ASSERT_EQ(send(second, get.data(), get.size(), 0), (ssize_t)get.size());
  EXPECT_EQ(receive(second, 12), "HTTP/1.0 503");
  close(second);

  // A frame sent in two pieces comes back whole, after its last byte.
  ASSERT_EQ(send(first, "\x03" "ab", 3, 0), 3);
  // Frames are a length byte and then that many bytes. 03 a b c is one frame sent across two
  // sends, and the trailing 00 is a second frame of length zero, recorded as "".
  ASSERT_EQ(send(first, "c\x00", 2, 0), 2);
  EXPECT_EQ(receive(first, 5), std::string("\x03" "abc" "\x00", 5));
  EXPECT_EQ(station::receivedFrames(s), (std::vector<std::string>{"abc", ""}));
  close(first);
  // Closing the tunnel's socket brings the open count back to zero before the station stops.
  EXPECT_TRUE(station::waitForOpenTunnels(s, 0));
  station::stop(s);
}

}  // namespace
