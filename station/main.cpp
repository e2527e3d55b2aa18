// quenmar-station: the station simulator as a command-line program.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <pthread.h>

#include "station.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: quenmar-station [options]\n"
               "  --port N                  listen on 127.0.0.1:N (default: a free port)\n"
               "  --user NAME:PASSWORD      accept this Basic authorization (repeatable;\n"
               "                            without any, every request is accepted)\n"
               "  --lon                     the tunnels carry LON frames\n"
               "  --peer echo|hold|close    what a tunnel does after its answer (default echo)\n"
               "  --greeting TEXT           bytes sent right after a tunnel's answer\n"
               "faults:\n"
               "  --tunnel-status N         answer tunnel requests with status N\n"
               "  --keepalive-status N      answer keep-alive requests with status N\n"
               "  --close-after N           close a tunnel after receiving N bytes\n"
               "  --stall tunnel|keepalive  read those requests and never answer\n"
               "  --malformed TEXT          answer tunnel requests with TEXT\n"
               "canned mode:\n"
               "  --answer TEXT             answer every request with TEXT verbatim\n"
               "  --tunnel-bytes TEXT       the same as --greeting\n"
               "  --after close|hold|echo   the same as --peer\n"
               "TEXT understands the escapes \\r \\n \\\\ and \\xHH.\n"
               "Prints \"listening 127.0.0.1:PORT\" once it accepts connections, then one\n"
               "line per request; runs until it receives SIGINT or SIGTERM.\n");
}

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
  else return false;
  return true;
}

// Reads the options into config and port; false on anything unknown.
bool parse(int argc, char** argv, station::Config* config, long* port) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--lon") {
      config->lonFrames = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    long n = 0;
    if (arg == "--port") {
      if (!number(value, 0, 65535, port)) return false;
    } else if (arg == "--user") {
      const char* colon = std::strchr(value, ':');
      if (colon == nullptr) return false;
      config->users.push_back({std::string(value, colon), std::string(colon + 1)});
    } else if (arg == "--peer" || arg == "--after") {
      if (!peerOf(value, &config->after)) return false;
    } else if (arg == "--greeting" || arg == "--tunnel-bytes") {
      config->greeting = unescape(value);
    } else if (arg == "--tunnel-status" || arg == "--keepalive-status") {
      if (!number(value, 100, 999, &n)) return false;
      (arg == "--tunnel-status" ? config->tunnelStatus : config->keepAliveStatus) = (int)n;
    } else if (arg == "--close-after") {
      if (!number(value, 1, 1L << 40, &n)) return false;
      config->closeAfterBytes = (size_t)n;
    } else if (arg == "--stall") {
      std::string which = value;
      if (which == "tunnel") config->stallTunnel = true;
      else if (which == "keepalive") config->stallKeepAlive = true;
      else return false;
    } else if (arg == "--malformed") {
      config->malformedTunnelAnswer = unescape(value);
    } else if (arg == "--answer") {
      config->canned = true;
      config->rawAnswer = unescape(value);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  station::Config config;
  long port = 0;
  if (!parse(argc, argv, &config, &port)) {
    usage();
    return 2;
  }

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
