#include "connentries.h"

#include <stdio.h>
#include <string.h>

#include "password.h"

namespace {

bool separator(char c) { return (signed char)c < 32; }

}  // namespace

int splitConnectionEntries(char* text, int length, const char** entries) {
  for (int i = 0; i < connectionSlots; ++i) entries[i] = nullptr;
  text[length] = '\0';
  int count = 0;
  entries[count++] = text;
  for (int i = 0; i < length; ++i) {
    if (!separator(text[i])) continue;
    while (i < length && separator(text[i])) text[i++] = '\0';
    if (i < length && count < connectionSlots) entries[count++] = text + i;
    --i;
  }
  return count;
}

void connectionName(const char* entry, char* name) {
  size_t n = strcspn(entry, ",");
  if (n > 31) n = 31;
  memcpy(name, entry, n);
  name[n] = '\0';
}

// A field is found by its name, so a name or user that contains a key's text
// does not hide it; files the system writes read as they always have.
void connectionField(const char* entry, const char* key, char* value, size_t limit) {
  value[0] = '\0';
  size_t keyLength = strlen(key);
  const char* field = strchr(entry, ',');
  while (field != nullptr) {
    ++field;
    size_t length = strcspn(field, ",");
    if (length > keyLength && strncmp(field, key, keyLength) == 0 && field[keyLength] == '=') {
      size_t n = length - keyLength - 1;
      if (n > limit) n = limit;
      memcpy(value, field + keyLength + 1, n);
      value[n] = '\0';
      return;
    }
    field = strchr(field, ',');
  }
}

int connectionStationIndex(const char* entry) {
  char id[8];
  connectionField(entry, "id", id, sizeof id - 1);
  return id[0] != '\0' ? id[0] - '0' : 0;
}

void connectionPassword(const char* entry, char* plain) {
  char encoded[128];
  connectionField(entry, "pass", encoded, 127);
  decodePassword(encoded, (int)strlen(encoded), plain, 32);
}

int formatConnectionList(const char* const* entries, int changed, const char* password, char* out, int room) {
  int at = 0;
  for (int i = 0; i < connectionSlots; ++i) {
    if (entries[i] == nullptr) continue;
    int left = room - at;
    int n;
    if (i == changed) {
      char name[32], host[256], user[32], encoded[128];
      connectionName(entries[i], name);
      connectionField(entries[i], "host", host, 255);
      connectionField(entries[i], "user", user, 31);
      encodePassword(password, (int)strlen(password), encoded, sizeof encoded);
      n = snprintf(out + at, (size_t)left + 1, "%s,host=%s,user=%s,pass=%s,id=%d\n", name, host, user, encoded,
                   connectionStationIndex(entries[i]));
    } else {
      n = snprintf(out + at, (size_t)left + 1, "%s\n", entries[i]);
    }
    if (n < 0 || n > left) return -1;
    at += n;
  }
  return at;
}
