/*
 * Both entry points format their message through report behind their own prefix; fault then aborts
 * the process, while warn returns to its caller.
 */
#include "fault.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace model {

namespace {
void report(const char* prefix, const char* format, va_list args) {
  // Pending standard output is flushed first, so that it appears before the message.
  std::fflush(stdout);
  std::fputs(prefix, stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}
}  // namespace

void fault(const char* format, ...) {
  va_list args;
  va_start(args, format);
  report("kernel model: fault: ", format, args);
  va_end(args);
  std::abort();
}

void warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  report("model: ", format, args);
  va_end(args);
}

}  // namespace model
