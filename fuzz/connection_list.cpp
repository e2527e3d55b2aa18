// The LON build's connection list text. The fuzzer chooses a password, an
// entry to change, and the list's text. Oracle: the entries are the text's
// lines as an independent split finds them; every name and field stays
// within its size; the list written with that entry's password changed reads
// back to the same entries, the changed one with the same name, host, user,
// a digit id, and the new password.
#include <fuzzer/FuzzedDataProvider.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "connentries.h"

namespace {

bool control(char c) { return (signed char)c < 32; }

// The first entry starts at byte 0 whatever it is; then one entry per run of
// ordinary characters that follows a run of control characters.
std::vector<std::string> referenceSplit(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  auto runEnd = [&](size_t from) {
    while (from < text.size() && !control(text[from])) ++from;
    return from;
  };
  size_t end = runEnd(0);
  out.push_back(text.substr(0, end));
  at = end;
  while (at < text.size() && out.size() < (size_t)connectionSlots) {
    while (at < text.size() && control(text[at])) ++at;
    if (at == text.size()) break;
    end = runEnd(at);
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

struct Entry {
  std::string name, host, user;
  int index;
};

Entry read(const char* entry) {
  char name[32], host[256], user[32];
  memset(name, 0x55, sizeof name);
  connectionName(entry, name);
  connectionField(entry, "host", host, 255);
  connectionField(entry, "user", user, 31);
  if (strlen(name) > 31 || strlen(host) > 255 || strlen(user) > 31 || strchr(name, ',') != nullptr) abort();
  return Entry{name, host, user, connectionStationIndex(entry)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 60000) return 0;
  FuzzedDataProvider provider(data, size);
  // A password a user can type in the dialog: printable, at most 31.
  std::string password = provider.ConsumeRandomLengthString(31);
  for (char& c : password) c = (char)(' ' + (unsigned char)c % 95);
  int changed = provider.ConsumeIntegralInRange<int>(0, connectionSlots - 1);
  std::string original = provider.ConsumeRemainingBytesAsString();
  // The stored text has no zero bytes: the reader takes what ReadFile gave
  // and a zero ends an entry as a C string.
  for (char& c : original) if (c == '\0') c = '\n';

  std::vector<char> text(original.begin(), original.end());
  text.push_back('\0');
  const char* entries[connectionSlots];
  int count = splitConnectionEntries(text.data(), (int)original.size(), entries);
  std::vector<std::string> expected = referenceSplit(original);
  if (count != (int)expected.size()) abort();
  for (int i = 0; i < connectionSlots; ++i) {
    if ((i < count) != (entries[i] != nullptr)) abort();
    if (i < count && expected[(size_t)i] != entries[i]) abort();
  }
  for (int i = 0; i < count; ++i) {
    char plain[32];
    memset(plain, 0x55, sizeof plain);
    connectionPassword(entries[i], plain);
    if (strnlen(plain, sizeof plain) == sizeof plain) abort();
  }
  if (changed >= count) return 0;

  const int room = 70000;
  std::vector<char> written((size_t)room + 1);
  int length = formatConnectionList(entries, changed, password.c_str(), written.data(), room);
  if (length < 0) abort();  // every entry grows by at most a fixed amount
  std::vector<char> again(written.begin(), written.begin() + length);
  again.push_back('\0');
  const char* reread[connectionSlots];
  int count2 = splitConnectionEntries(again.data(), length, reread);
  if (count2 != count) abort();
  for (int i = 0; i < count; ++i) {
    Entry before = read(entries[i]), after = read(reread[i]);
    if (i != changed) {
      if (strcmp(entries[i], reread[i]) != 0) abort();
      continue;
    }
    if (after.name != before.name || after.host != before.host || after.user != before.user) abort();
    if (before.index >= 0 && before.index <= 9 && after.index != before.index) abort();
    char plain[32];
    connectionPassword(reread[i], plain);
    // The encoding's mark for "no password" reads back as none.
    std::string want = password == "cbzfznl" ? std::string() : password;
    if (want != plain) abort();
  }
  return 0;
}
