#include "password.h"

#include <string.h>

namespace {

const char sentinel[] = "cbzfznl";
const int longest = 255;  // no caller gets near it; keeps the work text bounded

}  // namespace

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

int encodePassword(const char* plain, int length, char* encoded, int capacity) {
  const char* text = plain;
  int m = length;
  if (length <= 0) {
    text = sentinel;
    m = (int)strlen(sentinel);
  }
  if (capacity < 1) return 0;
  encoded[0] = '\0';
  if (m > longest || 2 * (m + 3) + 1 > capacity) return 0;

  // The first character three times, raised by 1, 2 and 3, then the text;
  // reversed; each character raised by its position plus three.
  unsigned char work[longest + 3];
  work[0] = (unsigned char)(text[0] + 1);
  work[1] = (unsigned char)(text[0] + 2);
  work[2] = (unsigned char)(text[0] + 3);
  memcpy(work + 3, text, (size_t)m);
  static const char digits[] = "0123456789ABCDEF";
  int n = m + 3;
  for (int i = 0; i < n; ++i) {
    unsigned char c = (unsigned char)(work[n - 1 - i] + i + 3);
    encoded[2 * i] = digits[c >> 4];
    encoded[2 * i + 1] = digits[c & 15];
  }
  encoded[2 * n] = '\0';
  return 2 * n;
}

int decodePassword(const char* encoded, int length, char* plain, int capacity) {
  if (capacity < 1) return 0;
  plain[0] = '\0';
  if (length <= 0) return 0;

  // Pairs of digits; an odd length's last digit pairs with the terminator.
  unsigned char bytes[longest + 4];
  int n = 0;
  for (int i = 0; i < length && n < (int)sizeof bytes; i += 2) {
    int high = hexDigitValue(encoded[i]);
    int low = i + 1 < length ? hexDigitValue(encoded[i + 1]) : 0;
    bytes[n] = (unsigned char)(16 * high + low);
    if (bytes[n] == 0) break;
    ++n;
  }
  // Take back each position's raise; the text ends at a zero this makes.
  for (int i = 0; i < n; ++i) {
    bytes[i] = (unsigned char)(bytes[i] - i - 3);
    if (bytes[i] == 0) {
      n = i;
      break;
    }
  }
  // Reversed, without the three leading characters of the prefix.
  if (n < 3) return 0;
  int plainLength = n - 3;
  char text[sizeof bytes - 3 + 1];  // the longest text the digits can hold, and its end
  for (int i = 0; i < plainLength; ++i) text[i] = (char)bytes[plainLength - 1 - i];
  text[plainLength] = '\0';
  if (strcmp(text, sentinel) == 0) return 0;
  // A stored text longer than the caller's field is cut to fit it.
  if (plainLength > capacity - 1) plainLength = capacity - 1;
  memcpy(plain, text, (size_t)plainLength);
  plain[plainLength] = '\0';
  return plainLength;
}
