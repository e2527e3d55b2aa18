#include <stdarg.h>
#include <stdio.h>

#include "tunnel.h"

void tunnelPrint(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vprintf(format, arguments);
  va_end(arguments);
  fflush(stdout);
}
