#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <mutex>
#include <string>

#include "edition.h"
#include "tunnel.h"

namespace {

bool serviceMode = false;

// A service under a journal keeps its standard output for the driver's
// debug text, when asked for; the console texts go nowhere, as on Windows.
bool journal() { return serviceMode && journalInServiceMode(); }

// One line: the text's surrounding blanks dropped, inner line ends made spaces.
void journalLine(bool failure, const char* format, va_list arguments) {
  char text[512];
  vsnprintf(text, sizeof text, format, arguments);
  char* start = text;
  while (*start == '\n' || *start == ' ' || *start == '\r') ++start;
  size_t n = strlen(start);
  while (n > 0 && (start[n - 1] == '\n' || start[n - 1] == ' ' || start[n - 1] == '\r')) start[--n] = '\0';
  for (char* c = start; *c != '\0'; ++c) {
    if (*c == '\n' || *c == '\r') *c = ' ';
  }
  journalWrite(start, failure);
}

// A run of failures: a station streaming into a port that has just closed
// fails every chunk's device write (two lines each) until the tunnel ends,
// hundreds in a millisecond. A failure line that is one of the run's last
// two, within a second, is counted instead of written; the count is written
// before the next other line.
std::mutex journalLock;
std::string lastFailures[2];
std::chrono::steady_clock::time_point lastFailureAt;
unsigned repeats = 0;

}  // namespace

void journalWrite(const char* line, bool failure) {
  std::lock_guard<std::mutex> lock(journalLock);
  auto now = std::chrono::steady_clock::now();
  bool inRun = failure && now - lastFailureAt < std::chrono::seconds(1);
  if (failure) lastFailureAt = now;
  if (inRun && (lastFailures[0] == line || lastFailures[1] == line)) {
    ++repeats;
    return;
  }
  if (repeats > 0) fprintf(stderr, "%s(%u more of the failures above)\n", journalPriority(true), repeats);
  repeats = 0;
  if (failure) {
    lastFailures[0] = lastFailures[1];
    lastFailures[1] = line;
  } else {
    lastFailures[0].clear();
    lastFailures[1].clear();
  }
  fprintf(stderr, "%s%s\n", journalPriority(failure), line);
}

void tunnelServiceMode() { serviceMode = true; }

void tunnelPrint(const char* format, ...) {
  if (journal() && !debugTextInServiceMode()) return;
  va_list arguments;
  va_start(arguments, format);
  vprintf(format, arguments);
  va_end(arguments);
  fflush(stdout);
}

void tunnelFailure(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  char text[512];
  vsnprintf(text, sizeof text, format, again);
  va_end(again);
  noteFailure(text);
  if (journal()) {
    journalLine(true, format, arguments);
  } else {
    vprintf(format, arguments);
    fflush(stdout);
  }
  va_end(arguments);
}

void tunnelEvent(const char* format, ...) {
  if (!journal()) return;
  va_list arguments;
  va_start(arguments, format);
  journalLine(false, format, arguments);
  va_end(arguments);
}
