// readResponse on an answer of the fuzzer's bytes, read from a real socket.
// Oracle: an independent reading of the same bytes by the answer rules
// (status line tokens and their limits, header lines, the caps on a line and
// on the whole answer) must agree on the outcome, the status line and every
// header; and on success the next byte left on the socket must be the first
// after the blank line.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "quenmarHttp.h"
#include "socketpair.h"

namespace {

const size_t maxLine = 8 * 1024;
const size_t maxAnswer = 64 * 1024;

struct Expected {
  bool ok = false;
  std::string version, status, reason;
  std::vector<std::pair<std::string, std::string>> headers;
  size_t consumed = 0;  // bytes taken from the socket
};

// The answer rules, written out over a string.
struct Reader {
  const std::string& in;
  size_t at = 0;
  size_t line = 0;
  bool next(char* c) {
    if (++line > maxLine || at + 1 > maxAnswer || at >= in.size()) return false;
    *c = in[at++];
    return true;
  }
};

bool token(Reader* r, std::string* out, size_t limit, const char* first) {
  out->clear();
  if (first != nullptr) out->push_back(*first);
  char c;
  while (r->next(&c)) {
    if (c == ' ' || out->size() == limit) return true;
    out->push_back(c);
  }
  return false;
}

bool skipSpaces(Reader* r, char* c) {
  do {
    if (!r->next(c)) return false;
  } while (*c == ' ');
  return true;
}

Expected expect(const std::string& in) {
  Expected e;
  Reader r{in};
  char c;
  if (!token(&r, &e.version, 15, nullptr) || !skipSpaces(&r, &c) || !token(&r, &e.status, 7, &c) ||
      !skipSpaces(&r, &c)) {
    return e;
  }
  e.reason.assign(1, c);
  for (;;) {
    if (!r.next(&c)) return e;
    if (c == '\r' || c == '\n' || e.reason.size() == 31) break;
    e.reason.push_back(c);
  }
  if (c == '\r' && !r.next(&c)) return e;
  if (c != '\n') return e;

  for (;;) {
    r.line = 0;
    std::string name;
    if (!r.next(&c)) return e;
    bool ended = false;
    while (c != ' ' && c != ':') {
      if (c == '\r') {
        char n;
        if (!r.next(&n)) return e;
        if (n == '\n') {
          if (!name.empty()) return e;
          ended = true;
          break;
        }
        name.push_back(c);
        name.push_back(n);
      } else if (c == '\n') {
        if (!name.empty()) return e;
        ended = true;
        break;
      } else {
        name.push_back(c);
      }
      if (!r.next(&c)) return e;
    }
    if (ended) {
      e.ok = true;
      e.consumed = r.at;
      return e;
    }
    while (c == ' ' || c == ':') {
      if (!r.next(&c)) return e;
    }
    std::string value(1, c);
    for (;;) {
      if (!r.next(&c)) return e;
      if (c == '\n') break;
      if (c == '\r') {
        char n;
        if (!r.next(&n)) return e;
        if (n == '\n') break;
        value.push_back(c);
        value.push_back(n);
      } else {
        value.push_back(c);
      }
    }
    e.headers.emplace_back(name, value);
  }
}

// What a C string holds of the text: up to its first NUL.
std::string asCString(const std::string& text) { return text.substr(0, text.find('\0')); }

int atoiLike(const std::string& text) {
  const char* p = text.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) v = v * 10 + (*p - '0');  // at most 7 digits
  return (int)(negative ? -v : v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    WSADATA wsa;
    return WSAStartup(MAKEWORD(2, 0), &wsa) == 0;
  }();
  if (!started || size > 100 * 1024) return 0;
  std::string in((const char*)data, size);
  int pair[2];
  if (!socketPairHolding(data, size, pair)) abort();

  HttpResponse response;
  memset(&response, 0, sizeof response);
  int ok = readResponse((SOCKET)pair[0], &response);
  Expected e = expect(in);
  if ((ok == 1) != e.ok) abort();
  if (ok) {
    if (asCString(e.version) != response.version || atoiLike(asCString(e.status)) != response.status ||
        asCString(e.reason) != response.reason) {
      abort();
    }
    size_t i = 0;
    for (HeaderField* h = response.headers; h != nullptr; h = h->next, ++i) {
      if (i >= e.headers.size() || asCString(e.headers[i].first) != h->name ||
          asCString(e.headers[i].second) != h->value) {
        abort();
      }
    }
    if (i != e.headers.size()) abort();
    // Nothing beyond the blank line was taken.
    std::string rest;
    char chunk[4096];
    ssize_t n;
    while ((n = read(pair[0], chunk, sizeof chunk)) > 0) rest.append(chunk, (size_t)n);
    if (rest != in.substr(e.consumed)) abort();
  }
  freeResponse(&response);
  close(pair[0]);
  close(pair[1]);
  return 0;
}
