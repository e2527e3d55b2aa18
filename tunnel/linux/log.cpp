/*
 * Formats a printf-style line into 512 bytes, cutting longer text, and passes it to journalWrite.
 */
#include "log.h"

#include <stdarg.h>
#include <stdio.h>

#include "tunnel.h"

void editionLog(const char* format, ...) {
  char line[512];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  journalWrite(line, false);
}
