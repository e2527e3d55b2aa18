// Base64 with the standard alphabet. Both directions write into a buffer of
// their own that starts near the expected size and grows in steps of 16.
#include <stdlib.h>
#include <string.h>

#include "quenmarHttp.h"

namespace {

const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const int growthStep = 16;

struct GrowingBuffer {
  unsigned char* data;
  int capacity;
  int used;
};

bool startBuffer(GrowingBuffer* buffer, int capacity) {
  // At least one byte, so that an empty result is still an allocated buffer.
  buffer->data = (unsigned char*)malloc(capacity > 0 ? (size_t)capacity : 1);
  buffer->capacity = capacity;
  buffer->used = 0;
  return buffer->data != nullptr;
}

// Makes sure `room` bytes are free, growing by whole steps of 16.
bool ensureRoom(GrowingBuffer* buffer, int room) {
  if (buffer->capacity - buffer->used >= room) return true;
  int capacity = buffer->capacity;
  while (capacity - buffer->used < room) capacity += growthStep;
  unsigned char* grown = (unsigned char*)malloc((size_t)capacity);
  if (grown == nullptr) return false;
  if (buffer->used > 0) memcpy(grown, buffer->data, (size_t)buffer->used);
  free(buffer->data);
  buffer->data = grown;
  buffer->capacity = capacity;
  return true;
}

// Value of an alphabet character, or -1 for any other byte.
int sextetOf(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Next alphabet character's value from *position on, skipping everything
// else; false when the text ends first.
bool nextSextet(const char* text, int length, int* position, int* value) {
  while (*position < length) {
    int v = sextetOf((unsigned char)text[(*position)++]);
    if (v >= 0) {
      *value = v;
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int base64Encode(const unsigned char* data, int count, char** text) {
  *text = nullptr;
  if (count < 0 || (count > 0 && data == nullptr)) count = 0;
  GrowingBuffer out;
  if (!startBuffer(&out, (int)(count * 1.34))) return 0;

  int i = 0;
  for (; count - i >= 3; i += 3) {
    if (!ensureRoom(&out, 4)) break;
    unsigned b0 = data[i], b1 = data[i + 1], b2 = data[i + 2];
    unsigned char* o = out.data + out.used;
    o[0] = alphabet[b0 >> 2];
    o[1] = alphabet[((b0 & 3) << 4) | (b1 >> 4)];
    o[2] = alphabet[((b1 & 15) << 2) | (b2 >> 6)];
    o[3] = alphabet[b2 & 63];
    out.used += 4;
  }
  int rest = count - i;
  if (rest > 0 && ensureRoom(&out, 4)) {
    unsigned b0 = data[i];
    unsigned b1 = rest == 2 ? data[i + 1] : 0;
    unsigned char* o = out.data + out.used;
    o[0] = alphabet[b0 >> 2];
    o[1] = alphabet[((b0 & 3) << 4) | (b1 >> 4)];
    o[2] = rest == 2 ? alphabet[(b1 & 15) << 2] : '=';
    o[3] = '=';
    out.used += 4;
  }
  *text = (char*)out.data;
  return out.used;
}

extern "C" int base64Decode(const char* text, int length, unsigned char** data) {
  *data = nullptr;
  if (length < 0 || (length > 0 && text == nullptr)) length = 0;
  GrowingBuffer out;
  if (!startBuffer(&out, (int)(length * 0.67))) return 0;

  int position = 0;
  while (position < length) {
    if (!ensureRoom(&out, 3)) break;
    int s0, s1, s2, s3;
    if (!nextSextet(text, length, &position, &s0) || !nextSextet(text, length, &position, &s1)) break;
    unsigned char* o = out.data + out.used;
    o[0] = (unsigned char)((s0 << 2) | (s1 >> 4));
    if (!nextSextet(text, length, &position, &s2)) {
      out.used += 1;
      break;
    }
    o[1] = (unsigned char)(((s1 & 15) << 4) | (s2 >> 2));
    if (!nextSextet(text, length, &position, &s3)) {
      out.used += 2;
      break;
    }
    o[2] = (unsigned char)(((s2 & 3) << 6) | s3);
    out.used += 3;
  }
  *data = out.data;
  return out.used;
}

extern "C" void base64Free(void* buffer) { free(buffer); }
