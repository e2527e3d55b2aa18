// The station simulator: a small HTTP/1.0 server on loopback standing in for
// the remote station's tunneling servlet, for tests, benchmarks and the demo.
//
// Servlet mode (the default): a GET of a tunnel path ("/dormestcommN/dormest",
// "/broxcommN/brox") with valid Basic authorization is answered 200 and the
// connection becomes a tunnel: the greeting bytes go out, then the peer
// echoes (raw bytes, or LON frames one by one), holds (bytes only through
// sendToTunnel), or closes. A second tunnel on a path that has one open gets
// 503. A POST of a keep-alive path ("/dormestcomm0/dormest0",
// "/broxcomm0/brox0") is answered and closed. Anything else gets 404; bad
// authorization 401. The fault fields make it misbehave on purpose.
//
// Canned mode (canned set): every request gets rawAnswer verbatim, then
// the greeting and the peer behaviour; used by the HTTP library's tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "contract.h"

namespace station {

enum class AfterAnswer {
  Close,  // close the connection after the answer and the greeting
  Hold,   // keep it open and record what arrives; the test sends with sendToTunnel
  Echo,   // send back what arrives (frame by frame in LON mode)
  Deaf,   // keep it open and never read from it again
  Sink,   // take what arrives, answering one byte 'K' per whole MiB (not recorded)
  Source, // send a pattern as fast as it is taken (not recorded)
};

// How a request that would be answered is answered instead (faults).
enum class AnswerFault {
  None,
  Silent,         // the request is read and never answered
  Partial,        // partialAnswer is sent, then nothing more while the connection stays open
  EndlessSpaces,  // "HTTP/1.0" and then spaces for as long as the client reads them
  Drip,           // the whole answer, one byte every dripMs
};

// One request as the station saw it.
struct Request {
  std::string text;    // the bytes up to and including the blank line
  std::string method;  // first token of the request line
  std::string path;    // second token
  std::string credentials;  // "user:password" from Basic authorization; empty without
  int status = 0;      // the status answered; 0 when none was (stall, canned, cut short)
  int64_t atMs = 0;    // arrival, in ms since the station started
};

struct User {
  std::string name;
  std::string password;
};

struct Config {
  std::vector<User> users;  // Basic authorization must name one of these; empty: anyone
  // The flavours whose tunnel and keep-alive paths are served.
  std::vector<const contract::Flavour*> flavours{std::begin(contract::flavours), std::end(contract::flavours)};
  bool lonFrames = false;   // the tunnels carry LON frames (one length byte, then the data)
  AfterAnswer after = AfterAnswer::Echo;
  // No HTTP: each connection is a tunnel from its first byte (a raw TCP
  // peer, the benchmarks' baseline).
  bool raw = false;
  std::string greeting;     // bytes sent right after the tunnel's answer

  // Faults.
  int tunnelStatus = 200;           // status of a tunnel GET that would succeed
  int keepAliveStatus = 200;        // status of a keep-alive POST that would succeed
  size_t closeAfterBytes = 0;       // close a tunnel once it received this many bytes (0: never)
  AnswerFault tunnelFault = AnswerFault::None;     // of a tunnel GET
  AnswerFault keepAliveFault = AnswerFault::None;  // of a keep-alive POST
  std::string partialAnswer;        // AnswerFault::Partial
  int dripMs = 1000;                // AnswerFault::Drip
  std::string malformedTunnelAnswer;  // sent instead of the status line and headers of a tunnel GET, then closed
  // Once a tunnel is open, no connection is accepted any more and new
  // connects hang (the backlog is kept full), as behind a stalled link.
  bool stallConnectsOnceTunnelOpen = false;
  // A tunnel's path stays taken this long after its connection has ended
  // (its new GETs get 503), as a station that lets go late.
  int holdPathMs = 0;

  // Keep what arrives on tunnels for receivedTunnelBytes and the frames;
  // off, only the counts are kept (a long-running station).
  bool record = true;

  bool canned = false;    // canned mode, see above
  std::string rawAnswer;

  // Called on the connection's thread for each request once it is answered.
  std::function<void(const Request&)> onRequest;
};

struct Station;

// Listens on 127.0.0.1 at `port` (0: a free port). None when it cannot listen.
Station* start(const Config& config, uint16_t port = 0);
uint16_t port(const Station* s);
// "127.0.0.1:port", the station address text clients use.
std::string address(const Station* s);

// Waits up to timeoutMs until `count` requests have arrived; the texts so far.
std::vector<std::string> requests(Station* s, size_t count, int timeoutMs = 5000);
// Every request so far, in arrival order.
std::vector<Request> requestLog(Station* s);
// Waits up to timeoutMs until `count` requests of that method have arrived.
std::vector<Request> waitForRequests(Station* s, const std::string& method, size_t count, int timeoutMs = 5000);

// Bytes received on tunnels (all of them, in arrival order; empty without
// recording).
std::string receivedTunnelBytes(Station* s);
// Waits up to timeoutMs until at least `count` tunnel bytes have arrived.
std::string waitForTunnelBytes(Station* s, size_t count, int timeoutMs = 5000);
// LON mode: the complete frames received, their data without the length byte.
std::vector<std::string> receivedFrames(Station* s);
std::vector<std::string> waitForFrames(Station* s, size_t count, int timeoutMs = 5000);

// Sends bytes on the newest open tunnel; false when none is open.
bool sendToTunnel(Station* s, const std::string& bytes);
// Closes every open tunnel, as a station that goes away mid-stream.
void closeTunnels(Station* s);
// Tunnels open now, and tunnels opened since the start.
size_t openTunnels(Station* s);
size_t tunnelsOpened(Station* s);
// Waits up to timeoutMs until exactly `count` tunnels are open.
bool waitForOpenTunnels(Station* s, size_t count, int timeoutMs = 5000);

// Stops listening, closes every connection and joins the threads.
void stop(Station* s);

}  // namespace station
