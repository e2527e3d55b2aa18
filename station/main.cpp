// quenmar-station: the station simulator as a command-line program.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <pthread.h>

#include "commandline.h"
#include "station.h"

namespace {

const char usageText[] =
               "Usage: quenmar-station [OPTION]...\n"
               "  --port N                  listen on 127.0.0.1:N (default: a free port)\n"
               "  --user NAME:PASSWORD      accept this Basic authorization (repeatable;\n"
               "                            without any, every request is accepted)\n"
               "  --lon                     the tunnels carry LON frames\n"
               "  --peer echo|hold|close|deaf|sink|source\n"
               "                            what a tunnel does after its answer (default echo;\n"
               "                            deaf: never reads the tunnel; sink: takes all,\n"
               "                            answering 'K' per MiB; source: sends without end)\n"
               "  --raw                     no HTTP: each connection is a tunnel at once\n"
               "  --greeting TEXT           bytes sent right after a tunnel's answer\n"
               "faults:\n"
               "  --tunnel-status N         answer tunnel requests with status N\n"
               "  --keepalive-status N      answer keep-alive requests with status N\n"
               "  --close-after N           close a tunnel after receiving N bytes\n"
               "  --stall tunnel|keepalive  read those requests and never answer\n"
               "  --tunnel-answer FAULT     answer tunnel requests this way, FAULT one of\n"
               "  --keepalive-answer FAULT  silent, spaces (\"HTTP/1.0\" and endless spaces),\n"
               "                            drip (one byte every --drip-ms), partial:TEXT\n"
               "                            (TEXT, then nothing more)\n"
               "  --drip-ms N               the pause between dripped bytes (default 1000)\n"
               "  --malformed TEXT          answer tunnel requests with TEXT and close\n"
               "  --stall-connects          once a tunnel is open, let new connects hang\n"
               "  --hold-path-ms N          keep a tunnel's path taken N ms after it ended\n"
               "canned mode:\n"
               "  --answer TEXT             answer every request with TEXT verbatim\n"
               "  --tunnel-bytes TEXT       the same as --greeting\n"
               "  --after close|hold|echo   the same as --peer\n"
               "TEXT understands the escapes \\r \\n \\\\ and \\xHH.\n"
               "Prints \"listening 127.0.0.1:PORT\" once it accepts connections, then one\n"
               "line per request; runs until it receives SIGINT or SIGTERM.\n"
               "  -h, --help                this text\n"
               "      --version             the version\n"
               "Exit codes: 0 stopped by a signal; 1 cannot listen; 2 a usage error.\n";

std::string unescape(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '\\' || p[1] == '\0') {
      out.push_back(*p);
      continue;
    }
    ++p;
    if (*p == 'r') out.push_back('\r');
    else if (*p == 'n') out.push_back('\n');
    else if (*p == 'x' && p[1] != '\0' && p[2] != '\0') {
      char hex[3] = {p[1], p[2], 0};
      out.push_back((char)std::strtol(hex, nullptr, 16));
      p += 2;
    } else out.push_back(*p);
  }
  return out;
}

bool number(const char* text, long low, long high, long* value) {
  char* end = nullptr;
  *value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && *value >= low && *value <= high;
}

bool peerOf(const std::string& word, station::AfterAnswer* after) {
  if (word == "close") *after = station::AfterAnswer::Close;
  else if (word == "hold") *after = station::AfterAnswer::Hold;
  else if (word == "echo") *after = station::AfterAnswer::Echo;
  else if (word == "deaf") *after = station::AfterAnswer::Deaf;
  else if (word == "sink") *after = station::AfterAnswer::Sink;
  else if (word == "source") *after = station::AfterAnswer::Source;
  else return false;
  return true;
}

bool faultOf(const std::string& word, station::AnswerFault* fault, std::string* partial) {
  if (word == "silent") *fault = station::AnswerFault::Silent;
  else if (word == "spaces") *fault = station::AnswerFault::EndlessSpaces;
  else if (word == "drip") *fault = station::AnswerFault::Drip;
  else if (word.compare(0, 8, "partial:") == 0) {
    *fault = station::AnswerFault::Partial;
    *partial = unescape(word.c_str() + 8);
  } else {
    return false;
  }
  return true;
}

const commandline::Option stationOptions[] = {
    {"lon", false},          {"raw", false},           {"stall-connects", false},   {"port", true},
    {"user", true},          {"peer", true},           {"after", true},             {"greeting", true},
    {"tunnel-bytes", true},  {"tunnel-status", true},  {"keepalive-status", true},  {"close-after", true},
    {"stall", true},         {"tunnel-answer", true},  {"keepalive-answer", true},  {"drip-ms", true},
    {"malformed", true},     {"answer", true},         {"hold-path-ms", true},
};

struct Parsed {
  station::Config* config;
  long* port;
};

// One option into the configuration; false, with *problem, for a value it
// cannot use.
bool take(void* context, int index, const char* value, std::string* problem) {
  station::Config* config = static_cast<Parsed*>(context)->config;
  std::string arg = stationOptions[index].name;
  long n = 0;
  bool ok = true;
  if (arg == "lon") {
    config->lonFrames = true;
  } else if (arg == "raw") {
    config->raw = true;
  } else if (arg == "stall-connects") {
    config->stallConnectsOnceTunnelOpen = true;
  } else if (arg == "port") {
    ok = number(value, 0, 65535, static_cast<Parsed*>(context)->port);
  } else if (arg == "user") {
    const char* colon = std::strchr(value, ':');
    ok = colon != nullptr;
    if (ok) config->users.push_back({std::string(value, colon), std::string(colon + 1)});
  } else if (arg == "peer" || arg == "after") {
    ok = peerOf(value, &config->after);
  } else if (arg == "greeting" || arg == "tunnel-bytes") {
    config->greeting = unescape(value);
  } else if (arg == "tunnel-status" || arg == "keepalive-status") {
    ok = number(value, 100, 999, &n);
    if (ok) (arg == "tunnel-status" ? config->tunnelStatus : config->keepAliveStatus) = (int)n;
  } else if (arg == "close-after") {
    ok = number(value, 1, 1L << 40, &n);
    if (ok) config->closeAfterBytes = (size_t)n;
  } else if (arg == "stall") {
    std::string which = value;
    ok = which == "tunnel" || which == "keepalive";
    (which == "tunnel" ? config->tunnelFault : config->keepAliveFault) = station::AnswerFault::Silent;
  } else if (arg == "tunnel-answer") {
    ok = faultOf(value, &config->tunnelFault, &config->partialAnswer);
  } else if (arg == "keepalive-answer") {
    ok = faultOf(value, &config->keepAliveFault, &config->partialAnswer);
  } else if (arg == "hold-path-ms") {
    ok = number(value, 0, 3600 * 1000, &n);
    if (ok) config->holdPathMs = (int)n;
  } else if (arg == "drip-ms") {
    ok = number(value, 0, 3600 * 1000, &n);
    if (ok) config->dripMs = (int)n;
  } else if (arg == "malformed") {
    config->malformedTunnelAnswer = unescape(value);
  } else if (arg == "answer") {
    config->canned = true;
    config->rawAnswer = unescape(value);
  }
  if (!ok) *problem = "invalid value \"" + std::string(value) + "\" for --" + arg;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  station::Config config;
  config.record = false;  // a long-running station keeps counts only
  long port = 0;
  Parsed parsed = {&config, &port};
  commandline::Outcome outcome = commandline::parse(&argc, argv, stationOptions,
                                                    sizeof stationOptions / sizeof stationOptions[0], usageText,
                                                    take, &parsed);
  if (outcome != commandline::Outcome::Run) return commandline::exitCode(outcome);
  if (argc > 1) return commandline::usageError((std::string("unexpected argument ") + argv[1]).c_str());

  // The signals are taken by sigwait below; blocked before any thread starts,
  // so that no other thread receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  config.onRequest = [](const station::Request& r) {
    std::printf("%s %s -> %d\n", r.method.c_str(), r.path.c_str(), r.status);
    std::fflush(stdout);
  };
  station::Station* s = station::start(config, (uint16_t)port);
  if (s == nullptr) {
    std::fprintf(stderr, "quenmar-station: cannot listen on port %ld\n", port);
    return 1;
  }
  std::printf("listening %s\n", station::address(s).c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  station::stop(s);
  return 0;
}
