// What the simulated servlet answers: request parsing, paths, authorization
// and the configured faults. No sockets here.
#pragma once

#include <functional>
#include <string>

#include "station.h"

namespace station {

struct Answer {
  int status = 0;          // 0: no answer (stall, or canned mode)
  std::string bytes;       // status line and headers, or the canned or malformed text
  bool opensTunnel = false;
  AnswerFault fault = AnswerFault::None;  // how the bytes go out, if at all
};

// Method, path and Basic credentials of a request's text.
Request parseRequest(const std::string& text);

// The answer to a complete request. tunnelOpen tells whether a tunnel on a
// path is open now.
Answer decide(const Config& config, const Request& request, const std::function<bool(const std::string&)>& tunnelOpen);

}  // namespace station
