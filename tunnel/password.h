// The password encoding of the tunnel keys: keyless, reversible, upper-case
// hexadecimal. The empty password is stored as the encoding of a sentinel.
#pragma once

// 0 to 15 for "0"-"9" and "A"-"F"; every other character counts as 0.
int hexDigitValue(char c);

// Encodes `length` characters of plain text (the sentinel when length is 0
// or less) into 2 * (m + 3) digits and a NUL. Answers the number of digits,
// or 0 with an empty text when `capacity` cannot hold them.
int encodePassword(const char* plain, int length, char* encoded, int capacity);

// Decodes `length` characters of encoded text into plain text of at most
// capacity - 1 characters; the sentinel gives the empty password. Answers
// the length of the plain text.
int decodePassword(const char* encoded, int length, char* plain, int capacity);
