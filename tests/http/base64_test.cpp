#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "quenmarHttp.h"

namespace {

std::string encode(const std::string& bytes) {
  char* text = nullptr;
  int n = base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), (int)bytes.size(), &text);
  EXPECT_NE(text, nullptr);
  std::string result(text, (size_t)n);
  base64Free(text);
  return result;
}

std::string decode(const std::string& text) {
  unsigned char* bytes = nullptr;
  int n = base64Decode(text.data(), (int)text.size(), &bytes);
  EXPECT_NE(bytes, nullptr);
  std::string result(reinterpret_cast<char*>(bytes), (size_t)n);
  base64Free(bytes);
  return result;
}

// A second encoder written another way (a bit accumulator), to check the
// library's against on random data.
std::string referenceEncode(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned accumulator = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    accumulator = (accumulator << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(alphabet[(accumulator >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(alphabet[(accumulator << (6 - bits)) & 63]);
  while (out.size() % 4 != 0) out.push_back('=');
  return out;
}

struct EncodeCase {
  std::string bytes;
  std::string text;
};

TEST(Base64, EncodesKnownValues) {
  const EncodeCase cases[] = {
      {"", ""},
      {"a", "YQ=="},                   // one byte: initial capacity 1, grows first
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {"\xFF\xFE\xFD", "//79"},        // bytes above 127 are unsigned
      {"user:password", "dXNlcjpwYXNzd29yZA=="},
      {std::string("\0\0\0\0", 4), "AAAAAA=="},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.bytes), c.text) << "bytes: " << c.bytes;
}

TEST(Base64, DecodesKnownValues) {
  const EncodeCase cases[] = {
      {"a", "YQ=="},            // padding is skipped like any byte outside the alphabet
      {"a", "YQ"},
      {"abc", "YWJj"},           // 4 characters: initial capacity 2, grows first
      {"\xFF\xFE\xFD", "//79"},
      {"abc", "Y W\r\nJ\tj"},    // blanks and line breaks between characters
      {"abcd", "YWJjZA==\n"},
      {"abc", "YWJjZ"},          // a single character left at the end gives no byte
      {"", ""},
      {"", "===="},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.text), c.bytes) << "text: " << c.text;
}

TEST(Base64, ZeroBytesGiveAnAllocatedEmptyBuffer) {
  char* text = nullptr;
  EXPECT_EQ(base64Encode(reinterpret_cast<const unsigned char*>(""), 0, &text), 0);
  EXPECT_NE(text, nullptr);
  base64Free(text);
  unsigned char* bytes = nullptr;
  EXPECT_EQ(base64Decode("", 0, &bytes), 0);
  EXPECT_NE(bytes, nullptr);
  base64Free(bytes);
}

TEST(Base64, RandomDataMatchesAnIndependentEncoderAndRoundTrips) {
  std::mt19937 random(1234);
  for (int length = 0; length < 600; length += 1 + length / 8) {
    std::string bytes(static_cast<size_t>(length), '\0');
    for (auto& b : bytes) b = static_cast<char>(random() & 0xff);
    std::string text = encode(bytes);
    ASSERT_EQ(text, referenceEncode(bytes)) << "length " << length;
    ASSERT_EQ(decode(text), bytes) << "length " << length;
  }
}

}  // namespace
