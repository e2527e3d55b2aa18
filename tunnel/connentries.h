// The text of the LON build's connection list: entries, one per line, each
// a name followed by comma-separated fields (host=, user=, pass=, id=).
// Reading and writing it, without the file or the dialog.
#pragma once

#include <stddef.h>

const int connectionSlots = 100;  // entries beyond these are not offered

// Splits `text` (`length` bytes, text[length] writable) in place: a zero
// byte where each run of control characters was. The first entry starts at
// the first byte, whatever it is; the others where each run ends. Unused
// slots are null. Returns the number of entries.
int splitConnectionEntries(char* text, int length, const char** entries);

// The text before the entry's first comma, at most 31 characters.
void connectionName(const char* entry, char* name /* 32 */);

// The value of the field `key`: the first comma-separated field after the
// name that starts with the key and "=", cut to `limit` characters. Empty
// when there is none.
void connectionField(const char* entry, const char* key, char* value, size_t limit);

// The station index: the one character after "id=" taken as a digit; 0
// without the field.
int connectionStationIndex(const char* entry);

// The entry's password, decoded.
void connectionPassword(const char* entry, char* plain /* 32 */);

// The list's text again with entry `changed` written anew with `password`
// (encoded) and every other entry as it was, one per line. Returns its
// length, or -1 when it does not fit in `room` bytes (out[room] is written
// with the ending zero).
int formatConnectionList(const char* const* entries, int changed, const char* password, char* out, int room);
