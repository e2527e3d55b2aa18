// A minimal check harness for the cross-built test programs run under Wine.
#pragma once

#include <stdio.h>
#include <string.h>

static int checkFailures = 0;

#define CHECK(condition)                                                        \
  do {                                                                          \
    if (!(condition)) {                                                         \
      printf("%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);      \
      ++checkFailures;                                                          \
    }                                                                           \
  } while (0)

#define CHECK_EQ_INT(expected, actual)                                          \
  do {                                                                          \
    long long e_ = (long long)(expected), a_ = (long long)(actual);             \
    if (e_ != a_) {                                                             \
      printf("%s:%d: check failed: %s == %s (%lld != %lld)\n", __FILE__, __LINE__, \
             #expected, #actual, e_, a_);                                       \
      ++checkFailures;                                                          \
    }                                                                           \
  } while (0)

// One call, so that a temporary's text (a std::string's c_str()) lives
// until the comparison is done.
#define CHECK_EQ_STR(expected, actual) \
  checkEqualTexts((expected), (actual), __FILE__, __LINE__, #expected, #actual)

inline void checkEqualTexts(const char* e, const char* a, const char* file, int line, const char* expectedText,
                            const char* actualText) {
  if (e == NULL || a == NULL || strcmp(e, a) != 0) {
    printf("%s:%d: check failed: %s == %s (\"%s\" != \"%s\")\n", file, line, expectedText, actualText,
           e ? e : "(null)", a ? a : "(null)");
    ++checkFailures;
  }
}

static int checkResult(const char* name) {
  if (checkFailures == 0) {
    printf("%s: all checks passed\n", name);
    return 0;
  }
  printf("%s: %d check(s) failed\n", name, checkFailures);
  return 1;
}
