#include "fault.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace model {

void fault(const char* format, ...) {
  std::fflush(stdout);
  std::fputs("kernel model: fault: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

void warn(const char* format, ...) {
  std::fputs("model: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace model
