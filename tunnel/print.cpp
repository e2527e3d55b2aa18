#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "edition.h"
#include "tunnel.h"

namespace {

bool serviceMode = false;

// A service under a journal keeps its standard output for the driver's
// debug text, when asked for; the console texts go nowhere, as on Windows.
bool journal() { return serviceMode && journalInServiceMode(); }

// One line: the text's surrounding blanks dropped, inner line ends made spaces.
void journalLine(const char* format, va_list arguments) {
  char text[512];
  vsnprintf(text, sizeof text, format, arguments);
  char* start = text;
  while (*start == '\n' || *start == ' ' || *start == '\r') ++start;
  size_t n = strlen(start);
  while (n > 0 && (start[n - 1] == '\n' || start[n - 1] == ' ' || start[n - 1] == '\r')) start[--n] = '\0';
  for (char* c = start; *c != '\0'; ++c) {
    if (*c == '\n' || *c == '\r') *c = ' ';
  }
  fprintf(stderr, "%s\n", start);
}

}  // namespace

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
  if (journal()) {
    journalLine(format, arguments);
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
  journalLine(format, arguments);
  va_end(arguments);
}
