// Counted strings whose buffers the framework allocates: always one
// character longer than the text, so that the text stays NUL-terminated.
#include "framework.h"

namespace {

const USHORT charSize = sizeof(WCHAR);

USHORT wideLength(PCWSTR text) {
  USHORT n = 0;
  while (text[n] != L'\0' && n < 0x7ffe) ++n;
  return n;
}

void makeEmpty(PUNICODE_STRING string) {
  string->Buffer = nullptr;
  string->Length = 0;
  string->MaximumLength = 0;
}

// A buffer for `characters` characters and the terminator, holding the
// given pieces one after the other.
NTSTATUS build(PUNICODE_STRING out, POOL_TYPE pool, const WCHAR* first, ULONG firstChars, const WCHAR* second,
               ULONG secondChars) {
  ULONG characters = firstChars + secondChars;
  if ((characters + 1) * charSize > 0xfffe) {
    makeEmpty(out);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  PWSTR buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(pool, (characters + 1) * charSize, countedStringTag));
  if (buffer == nullptr) {
    makeEmpty(out);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (firstChars > 0) RtlCopyMemory(buffer, first, firstChars * charSize);
  if (secondChars > 0) RtlCopyMemory(buffer + firstChars, second, secondChars * charSize);
  buffer[characters] = L'\0';
  out->Buffer = buffer;
  out->Length = (USHORT)(characters * charSize);
  out->MaximumLength = (USHORT)((characters + 1) * charSize);
  return STATUS_SUCCESS;
}

bool matchesAt(PCUNICODE_STRING text, PCUNICODE_STRING pattern, LONG at) {
  LONG n = pattern->Length / charSize;
  for (LONG i = 0; i < n; ++i) {
    if (text->Buffer[at + i] != pattern->Buffer[i]) return false;
  }
  return true;
}

}  // namespace

NTSTATUS initCountedString(PUNICODE_STRING string, PCWSTR text, POOL_TYPE pool) {
  return build(string, pool, text, text != nullptr ? wideLength(text) : 0, nullptr, 0);
}

NTSTATUS appendCountedString(PUNICODE_STRING string, PCUNICODE_STRING tail, POOL_TYPE pool) {
  ULONG have = string->Length / charSize;
  ULONG add = tail->Length / charSize;
  if ((have + add + 1) * charSize <= string->MaximumLength && string->Buffer != nullptr) {
    if (add > 0) RtlMoveMemory(string->Buffer + have, tail->Buffer, add * charSize);
    string->Buffer[have + add] = L'\0';
    string->Length = (USHORT)((have + add) * charSize);
    return STATUS_SUCCESS;
  }
  // Too short: a new buffer with the old text and the tail.
  UNICODE_STRING grown;
  NTSTATUS status = build(&grown, pool, string->Buffer, have, tail->Buffer, add);
  freeCountedString(string);
  *string = grown;
  return status;
}

NTSTATUS concatCountedStrings(PUNICODE_STRING target, PCUNICODE_STRING first, PCUNICODE_STRING second,
                              POOL_TYPE pool) {
  // Built before the old target goes, as first or second may be the target.
  UNICODE_STRING joined;
  NTSTATUS status = build(&joined, pool, first->Buffer, first->Length / charSize, second->Buffer,
                          second->Length / charSize);
  freeCountedString(target);
  *target = joined;
  return status;
}

LONG findInCountedString(PCUNICODE_STRING text, PCUNICODE_STRING pattern, LONG start, BOOLEAN fromEnd) {
  LONG length = text->Length / charSize;
  LONG patternLength = pattern->Length / charSize;
  if (patternLength == 0 || patternLength > length) return -1;
  LONG found = -1;
  if (start >= 0) {
    for (LONG at = start; at + patternLength <= length; ++at) {
      if (matchesAt(text, pattern, at)) {
        found = at;
        break;
      }
    }
  } else {
    LONG from = length + start;
    if (from + patternLength > length) from = length - patternLength;
    for (LONG at = from; at >= 0; --at) {
      if (matchesAt(text, pattern, at)) {
        found = at;
        break;
      }
    }
  }
  if (found < 0) return -1;
  return fromEnd ? found - length : found;
}

NTSTATUS copySubstring(PCUNICODE_STRING text, LONG first, LONG last, POOL_TYPE pool, PUNICODE_STRING result) {
  LONG length = text->Length / charSize;
  if (first < 0 || last < 0 || first >= length || last >= length || first > last) {
    makeEmpty(result);
    return STATUS_INVALID_PARAMETER;
  }
  return build(result, pool, text->Buffer + first, (ULONG)(last - first + 1), nullptr, 0);
}

void freeCountedString(PUNICODE_STRING string) {
  if (string->Buffer != nullptr) ExFreePoolWithTag(string->Buffer, countedStringTag);
  makeEmpty(string);
}
