// A bounded printf of our own: drivers link no C runtime, and every format
// they use needs only these conversions.
#include "framework.h"

namespace {

struct Output {
  char* text;
  ULONG size;
  ULONG length;
};

void put(Output* out, char c) {
  if (out->length + 1 < out->size) out->text[out->length] = c;
  ++out->length;
}

void putNumber(Output* out, ULONG value, ULONG base, bool upper, bool negative, ULONG width, char pad) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[12];
  ULONG n = 0;
  do {
    reversed[n++] = digits[value % base];
    value /= base;
  } while (value != 0);
  ULONG shown = n + (negative ? 1 : 0);
  if (negative && pad == '0') put(out, '-');
  for (; shown < width; ++shown) put(out, pad);
  if (negative && pad != '0') put(out, '-');
  while (n > 0) put(out, reversed[--n]);
}

}  // namespace

ULONG formatTextList(char* text, ULONG size, const char* format, __builtin_va_list arguments) {
  Output out = {text, size, 0};
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      put(&out, *p);
      continue;
    }
    ++p;
    char pad = ' ';
    if (*p == '0') {
      pad = '0';
      ++p;
    }
    ULONG width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + (ULONG)(*p++ - '0');
    while (*p == 'l') ++p;
    switch (*p) {
      case 'd': {
        LONG v = __builtin_va_arg(arguments, LONG);
        putNumber(&out, v < 0 ? 0u - (ULONG)v : (ULONG)v, 10, false, v < 0, width, pad);
        break;
      }
      case 'u':
        putNumber(&out, __builtin_va_arg(arguments, ULONG), 10, false, false, width, pad);
        break;
      case 'x':
      case 'X':
        putNumber(&out, __builtin_va_arg(arguments, ULONG), 16, *p == 'X', false, width, pad);
        break;
      case 's': {
        const char* s = __builtin_va_arg(arguments, const char*);
        if (s == nullptr) s = "(null)";
        while (*s != '\0') put(&out, *s++);
        break;
      }
      case 'c':
        put(&out, (char)__builtin_va_arg(arguments, int));
        break;
      case '%':
        put(&out, '%');
        break;
      case '\0':
        --p;
        break;
      default:
        put(&out, '%');
        put(&out, *p);
        break;
    }
  }
  if (size > 0) text[out.length < size ? out.length : size - 1] = '\0';
  return out.length < size ? out.length : (size > 0 ? size - 1 : 0);
}

ULONG formatText(char* text, ULONG size, const char* format, ...) {
  __builtin_va_list arguments;
  __builtin_va_start(arguments, format);
  ULONG n = formatTextList(text, size, format, arguments);
  __builtin_va_end(arguments);
  return n;
}
