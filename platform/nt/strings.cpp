// Counted strings (UNICODE_STRING) and the model's own name conversions.
#include <algorithm>

#include "core/fault.h"
#include "internal.h"

namespace {

// Upper-cases only ASCII a to z; every other character passes through unchanged, so
// case-insensitive comparison folds nothing outside ASCII.
WCHAR upcase(WCHAR c) { return c >= L'a' && c <= L'z' ? (WCHAR)(c - L'a' + L'A') : c; }

void terminateIfRoom(PUNICODE_STRING s) {
  // Writes a terminator only when a spare WCHAR fits after Length: Length 6 with MaximumLength 8
  // puts L'\0' at index 3, but with MaximumLength 6 nothing is written and Buffer stays
  // unterminated.
  if (s->Length + sizeof(WCHAR) <= s->MaximumLength) s->Buffer[s->Length / sizeof(WCHAR)] = L'\0';
}

void requireValid(PCUNICODE_STRING s, const char* routine) {
  // An empty string with a null Buffer passes; an odd byte Length, or a Length past MaximumLength,
  // faults.
  if (s->Length > s->MaximumLength || (s->Length % sizeof(WCHAR)) != 0 || (s->Length > 0 && s->Buffer == nullptr)) {
    model::fault("%s with a malformed UNICODE_STRING (Length %u, MaximumLength %u)", routine, s->Length,
                 s->MaximumLength);
  }
}

}  // namespace

namespace model {

// Counts WCHARs up to the terminator, so text must be non-null and terminated.
size_t wideLength(const WCHAR* text) {
  size_t n = 0;
  while (text[n] != L'\0') ++n;
  return n;
}

std::string narrow(const WCHAR* text, size_t length) {
  std::string out;
  out.reserve(length);
  // Any character at or above 0x80 becomes '?', so narrowing loses text; length counts characters,
  // not bytes.
  for (size_t i = 0; i < length; ++i) out.push_back(text[i] < 0x80 ? (char)text[i] : '?');
  return out;
}

std::string narrow(PCUNICODE_STRING text) {
  if (text == nullptr || text->Buffer == nullptr) return "";
  return narrow(text->Buffer, text->Length / sizeof(WCHAR));
}

std::u16string widen(const std::string& text) {
  std::u16string out;
  // Each byte becomes one UTF-16 unit of the same value, so only ASCII survives a round trip
  // through narrow.
  for (unsigned char c : text) out.push_back((char16_t)c);
  return out;
}

std::string foldCase(const std::string& name) {
  std::string out = name;
  // Passing unsigned char keeps bytes above 0x7f from reaching tolower as negative values.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return (char)std::tolower(c); });
  return out;
}

}  // namespace model

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source) {
  if (source == nullptr) {
    destination->Length = destination->MaximumLength = 0;
    destination->Buffer = nullptr;
    return;
  }
  // The cap keeps MaximumLength, bytes plus 2, within USHORT (at most 0xfffe), so a longer source
  // is cut to 32766 characters.
  size_t bytes = std::min<size_t>(model::wideLength(source) * sizeof(WCHAR), 0xfffc);
  destination->Length = (USHORT)bytes;
  destination->MaximumLength = (USHORT)(bytes + sizeof(WCHAR));
  // No copy is made: the string borrows the caller's characters.
  destination->Buffer = const_cast<PWSTR>(source);
}

void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
  if (source == nullptr) {
    destination->Length = 0;
    return;
  }
  requireValid(source, "RtlCopyUnicodeString");
  // Cuts to the destination's capacity and then to whole WCHARs, so MaximumLength 7 copies 6
  // bytes.
  USHORT n = std::min(source->Length, destination->MaximumLength);
  n -= n % sizeof(WCHAR);
  if (n > 0) memmove(destination->Buffer, source->Buffer, n);
  destination->Length = n;
  terminateIfRoom(destination);
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
  requireValid(source, "RtlAppendUnicodeStringToString");
  requireValid(destination, "RtlAppendUnicodeStringToString");
  if (source->Length == 0) return STATUS_SUCCESS;
  // Sums in size_t so two large USHORT lengths cannot wrap; on failure the destination is
  // untouched.
  if ((size_t)destination->Length + source->Length > destination->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
  memmove(reinterpret_cast<char*>(destination->Buffer) + destination->Length, source->Buffer, source->Length);
  destination->Length = (USHORT)(destination->Length + source->Length);
  terminateIfRoom(destination);
  return STATUS_SUCCESS;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source) {
  if (source == nullptr) return STATUS_SUCCESS;
  UNICODE_STRING s;
  RtlInitUnicodeString(&s, source);
  return RtlAppendUnicodeStringToString(destination, &s);
}

LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
  requireValid(a, "RtlCompareUnicodeString");
  requireValid(b, "RtlCompareUnicodeString");
  // Compares only the shared prefix, then shorter sorts first: "AB" against "ABC" returns 4 - 6 =
  // -2.
  size_t n = std::min(a->Length, b->Length) / sizeof(WCHAR);
  for (size_t i = 0; i < n; ++i) {
    WCHAR x = caseInsensitive ? upcase(a->Buffer[i]) : a->Buffer[i];
    WCHAR y = caseInsensitive ? upcase(b->Buffer[i]) : b->Buffer[i];
    if (x != y) return (LONG)x - (LONG)y;
  }
  return (LONG)a->Length - (LONG)b->Length;
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
  return a->Length == b->Length && RtlCompareUnicodeString(a, b, caseInsensitive) == 0 ? TRUE : FALSE;
}

void RtlFreeUnicodeString(PUNICODE_STRING string) {
  // Leaves an empty string with no buffer, so a second call frees nothing.
  if (string->Buffer != nullptr) ExFreePool(string->Buffer);
  string->Buffer = nullptr;
  string->Length = string->MaximumLength = 0;
}
