// A minimal check harness for the cross-built test programs run under Wine.
#pragma once

#include <stdio.h>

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

#define CHECK_EQ_STR(expected, actual)                                          \
  do {                                                                          \
    const char* e_ = (expected);                                                \
    const char* a_ = (actual);                                                  \
    if (e_ == NULL || a_ == NULL || strcmp(e_, a_) != 0) {                      \
      printf("%s:%d: check failed: %s == %s (\"%s\" != \"%s\")\n", __FILE__, __LINE__, \
             #expected, #actual, e_ ? e_ : "(null)", a_ ? a_ : "(null)");       \
      ++checkFailures;                                                          \
    }                                                                           \
  } while (0)

static int checkResult(const char* name) {
  if (checkFailures == 0) {
    printf("%s: all checks passed\n", name);
    return 0;
  }
  printf("%s: %d check(s) failed\n", name, checkFailures);
  return 1;
}
