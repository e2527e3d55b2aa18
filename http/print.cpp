/*
 * Prints the library's diagnostic lines through vprintf, flushing stdout after each one.
 */
#include <stdarg.h>
#include <stdio.h>

#include "internal.h"

void httpPrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  fflush(stdout);
}
