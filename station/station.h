// The station simulator: a small HTTP/1.0 server on loopback standing in for
// the remote station's tunneling servlet, for tests, benchmarks and the demo.
//
// Each connection: the request is read up to its blank line and captured,
// the configured answer is sent, then the configured tunnel bytes, and then
// the connection is echoed, held open until the client closes, or closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace station {

enum class AfterAnswer {
  Close,  // close the connection after the answer and the tunnel bytes
  Hold,   // keep it open until the client closes it
  Echo,   // send back every byte the client sends, until it closes
};

struct Config {
  std::string answer = "HTTP/1.0 200 OK\r\n\r\n";
  std::string tunnelBytes;
  AfterAnswer after = AfterAnswer::Hold;
};

struct Station;

// Listens on 127.0.0.1 at `port` (0: a free port). None when it cannot listen.
Station* start(const Config& config, uint16_t port = 0);
uint16_t port(const Station* s);
// "127.0.0.1:port", the station address text clients use.
std::string address(const Station* s);
// Waits up to timeoutMs until `count` requests have arrived; all captured so far.
std::vector<std::string> requests(Station* s, size_t count, int timeoutMs = 5000);
// Bytes received after the request on all connections, in arrival order.
std::string receivedTunnelBytes(Station* s);
// Stops listening, closes every connection and joins the threads.
void stop(Station* s);

}  // namespace station
