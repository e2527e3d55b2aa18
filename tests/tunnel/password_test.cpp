// The password encoding of the tunnel keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "password.h"

namespace {

std::string encode(const std::string& plain) {
  char out[128];
  int n = encodePassword(plain.c_str(), (int)plain.size(), out, sizeof out);
  EXPECT_EQ(n, (int)std::string(out).size());
  return out;
}

std::string decode(const std::string& encoded, int capacity = 32) {
  std::vector<char> out((size_t)capacity);  // exactly the field, so that an overrun shows
  int n = decodePassword(encoded.c_str(), (int)encoded.size(), out.data(), capacity);
  EXPECT_EQ(n, (int)std::string(out.data()).size());
  return out.data();
}

TEST(Password, EncodesAsTheSystemStoresIt) {
  EXPECT_EQ(encode("abc"), "6666666A6A6A");
  EXPECT_EQ(decode("6666666A6A6A"), "abc");
  // The empty password is the sentinel's encoding: 2 * (7 + 3) digits.
  std::string empty = encode("");
  EXPECT_EQ(empty.size(), 20u);
  EXPECT_EQ(empty, encode("cbzfznl"));
  EXPECT_EQ(decode(empty), "");
  // A password that is the sentinel itself reads back as empty.
  EXPECT_EQ(decode(encode("cbzfznl")), "");
}

TEST(Password, RoundTripsEveryPrintableLengthUpTo31) {
  std::string plain;
  for (int i = 0; i < 31; ++i) {
    plain += (char)('!' + (i * 7) % 90);
    EXPECT_EQ(decode(encode(plain)), plain);
    EXPECT_EQ(encode(plain).size(), 2 * (plain.size() + 3));
  }
}

TEST(Password, LowerCaseDigitsCountAsZero) {
  EXPECT_EQ(hexDigitValue('a'), 0);
  EXPECT_EQ(hexDigitValue('A'), 10);
  EXPECT_EQ(hexDigitValue('9'), 9);
  EXPECT_EQ(hexDigitValue('G'), 0);
  // The first pair holds the password's last character: "6a" reads as
  // 0x60, which comes out as ']' in place of 'c'.
  EXPECT_EQ(decode("6a66666A6A6A"), "ab]");
  // The last three pairs hold the prefix, which is dropped unchecked.
  EXPECT_EQ(decode("6666666a6a6a"), "abc");
}

TEST(Password, DamagedAndOverlongTextDecodeWithoutOverflow) {
  EXPECT_EQ(decode(""), "");
  EXPECT_EQ(decode("66"), "");          // fewer than three characters
  EXPECT_EQ(decode("6666666A6A6"), "abc");  // odd: the last digit pairs with the terminator
  std::string longPlain(40, 'x');
  EXPECT_EQ(decode(encode(longPlain), 32), std::string(31, 'x'));  // cut to the field
  // More digits than any stored text has: read up to what the routine
  // holds, never past it (518 digits and more once wrote past its buffer).
  for (size_t pairs : {258u, 259u, 260u, 2000u}) {
    std::string digits;
    for (size_t i = 0; i < pairs; ++i) {
      // Each pair decodes to a character that is not the end of the text.
      unsigned plain = (120 + i + 3) % 256 != 0 ? 120 : 121;
      char pair[3];
      snprintf(pair, sizeof pair, "%02X", (unsigned)((plain + i + 3) % 256));
      digits += pair;
    }
    EXPECT_EQ(decode(digits, 300).size(), std::min<size_t>(pairs, 259) - 3) << pairs << " pairs";
  }
  char small[10];
  EXPECT_EQ(encodePassword("abcdef", 6, small, sizeof small), 0);  // does not fit
  EXPECT_STREQ(small, "");
}

}  // namespace
