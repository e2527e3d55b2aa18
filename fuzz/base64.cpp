// base64Decode of the fuzzer's text against an independent decoder of the
// same rules (characters outside the alphabet skipped, groups of up to four
// sextets), and the round trip: decoding what base64Encode made of the bytes
// gives the bytes back, and the text is 4 characters per 3 bytes, padded.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "quenmarHttp.h"

namespace {

const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string referenceDecode(const std::string& text) {
  std::string sextets;
  for (char c : text) {
    const char* at = c != '\0' ? strchr(alphabet, c) : nullptr;
    if (at != nullptr) sextets.push_back((char)(at - alphabet));
  }
  std::string out;
  for (size_t i = 0; i < sextets.size(); i += 4) {
    size_t have = sextets.size() - i < 4 ? sextets.size() - i : 4;
    unsigned s[4] = {0, 0, 0, 0};
    for (size_t k = 0; k < have; ++k) s[k] = (unsigned char)sextets[i + k];
    if (have >= 2) out.push_back((char)((s[0] << 2) | (s[1] >> 4)));
    if (have >= 3) out.push_back((char)(((s[1] & 15) << 4) | (s[2] >> 2)));
    if (have == 4) out.push_back((char)(((s[2] & 3) << 6) | s[3]));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::string input((const char*)data, size);

  unsigned char* decoded = nullptr;
  int n = base64Decode(input.data(), (int)size, &decoded);
  if (decoded == nullptr || n < 0 || std::string((const char*)decoded, (size_t)n) != referenceDecode(input)) abort();
  base64Free(decoded);

  char* text = nullptr;
  int length = base64Encode(data, (int)size, &text);
  if (text == nullptr || (size_t)length != (size + 2) / 3 * 4) abort();
  for (int i = 0; i < length; ++i) {
    bool padding = text[i] == '=' && i >= length - 2;
    if (!padding && (text[i] == '\0' || strchr(alphabet, text[i]) == nullptr)) abort();
  }
  unsigned char* back = nullptr;
  int backLength = base64Decode(text, length, &back);
  if (back == nullptr || std::string((const char*)back, (size_t)backLength) != input) abort();
  base64Free(back);
  base64Free(text);
  return 0;
}
