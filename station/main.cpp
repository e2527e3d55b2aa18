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
               "usage: quenmar-station [--port N] [--answer TEXT] [--tunnel-bytes TEXT]\n"
               "                       [--after close|hold|echo]\n"
               "TEXT understands the escapes \\r \\n \\\\ and \\xHH.\n"
               "Prints \"listening 127.0.0.1:PORT\" once it accepts connections;\n"
               "runs until it receives SIGINT or SIGTERM.\n");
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

}  // namespace

int main(int argc, char** argv) {
  station::Config config;
  long port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) {
      usage();
      return 2;
    }
    const char* value = argv[++i];
    if (arg == "--port") port = std::strtol(value, nullptr, 10);
    else if (arg == "--answer") config.answer = unescape(value);
    else if (arg == "--tunnel-bytes") config.tunnelBytes = unescape(value);
    else if (arg == "--after") {
      std::string after = value;
      if (after == "close") config.after = station::AfterAnswer::Close;
      else if (after == "hold") config.after = station::AfterAnswer::Hold;
      else if (after == "echo") config.after = station::AfterAnswer::Echo;
      else {
        usage();
        return 2;
      }
    } else {
      usage();
      return 2;
    }
  }
  if (port < 0 || port > 65535) {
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
