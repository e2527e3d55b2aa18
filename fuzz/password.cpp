// The stored password encoding. The fuzzer's bytes are decoded as stored
// text (into a field of the tunnel's size and into one larger than any
// text): never past the field, always ended. They are also encoded as a
// password and decoded again: the same text comes back, cut to the field,
// unless a zero ends the stored text early, as it always has: a zero pair
// (a character whose raised value wraps to zero), or a first character of
// 0xFD to 0xFF, whose prefix characters (it raised by 1, 2, 3) wrap to zero.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "password.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  std::string input((const char*)data, size);

  for (int capacity : {32, 300}) {
    char* plain = (char*)malloc((size_t)capacity);  // exact size, so ASan sees any overrun
    int n = decodePassword(input.data(), (int)size, plain, capacity);
    if (n < 0 || n > capacity - 1 || plain[n] != '\0') abort();
    free(plain);
  }

  std::string text = input.substr(0, input.find('\0'));
  if (text.empty() || text.size() > 255 || text == "cbzfznl") return 0;
  char encoded[2 * (255 + 3) + 1];
  int digits = encodePassword(text.data(), (int)text.size(), encoded, sizeof encoded);
  if (digits != 2 * ((int)text.size() + 3) || encoded[digits] != '\0') abort();
  for (int i = 0; i < digits; i += 2) {
    if (encoded[i] == '0' && encoded[i + 1] == '0') return 0;
  }
  if ((unsigned char)text[0] >= 0xFD) return 0;
  char back[32];
  int n = decodePassword(encoded, digits, back, sizeof back);
  std::string expected = text.substr(0, sizeof back - 1);
  if (n != (int)expected.size() || expected != back) abort();
  return 0;
}
