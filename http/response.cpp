// Reading an answer's status line and header lines. The bytes are taken from
// the socket a piece at a time (a look at what has come, then a receive of
// it up to the first place where the headers may end), so that nothing after
// the blank line is taken: the tunnel's bytes may follow it at once, and
// belong to the caller.
#include <stdlib.h>
#include <string.h>

#include "internal.h"

namespace {

// A station that never ends its status line or a header line, or never ends
// the headers (endless spaces before the status code, say), must not keep
// the caller or exhaust memory; such an answer fails like any malformed one.
const size_t maxLine = 8 * 1024;
const size_t maxAnswerBytes = 64 * 1024;

// The bytes of the answer, counted against the caps as the parser takes them.
struct AnswerSource {
  SOCKET s;
  size_t lineBytes;
  size_t totalBytes;
  char taken[1024];  // received, not yet given to the parser
  int have;
  int next;
  char last, beforeLast;  // the last two bytes received
};

// Where the headers may end in `bytes`, as the parser ends them: a line end
// followed by an empty line ("\n\n" or "\n\r\n"), the two bytes received
// before counted in. The count of bytes up to and including the first such
// end, or all of them when they hold none. (The parser's blank line always
// ends at such a place, so a receive of that many never takes a byte after
// it; a place that is not its end only means one more receive.)
int upToPossibleEnd(AnswerSource* source, const char* bytes, int count) {
  char last = source->last, beforeLast = source->beforeLast;
  for (int i = 0; i < count; ++i) {
    char c = bytes[i];
    if (c == '\n' && (last == '\n' || (last == '\r' && beforeLast == '\n'))) return i + 1;
    beforeLast = last;
    last = c;
  }
  return count;
}

// The next piece of the answer: what has come, up to the first place where
// the headers may end.
bool receivePiece(AnswerSource* source) {
  if (!awaitSocket(source->s, false)) return false;
  int seen = recv(source->s, source->taken, (int)sizeof source->taken, MSG_PEEK);
  if (seen <= 0) return false;
  int piece = upToPossibleEnd(source, source->taken, seen);
  int got = recv(source->s, source->taken, piece, 0);
  if (got <= 0) return false;
  source->have = got;
  source->next = 0;
  source->beforeLast = got > 1 ? source->taken[got - 2] : source->last;
  source->last = source->taken[got - 1];
  return true;
}

bool nextByte(AnswerSource* source, char* c) {
  if (++source->lineBytes > maxLine || ++source->totalBytes > maxAnswerBytes) return false;
  if (source->next == source->have && !receivePiece(source)) return false;
  *c = source->taken[source->next++];
  return true;
}

// Reads a token of at most `limit` bytes into `token` starting with `first`
// when it is given (else with the next byte), up to the next space. The byte
// received when the limit is reached ends the token and is dropped.
bool readToken(AnswerSource* source, char* token, int limit, const char* first) {
  int n = 0;
  if (first != nullptr) token[n++] = *first;
  char c;
  while (nextByte(source, &c)) {
    if (c == ' ' || n == limit) {
      token[n] = '\0';
      return true;
    }
    token[n++] = c;
  }
  token[n] = '\0';
  return false;
}

bool skipSpaces(AnswerSource* source, char* c) {
  do {
    if (!nextByte(source, c)) return false;
  } while (*c == ' ');
  return true;
}

// A receive failure anywhere in the status line fails it: the answer ended
// before the line did.
bool readStatusLine(AnswerSource* source, HttpResponse* response) {
  char c;
  if (!readToken(source, response->version, 15, nullptr)) return false;
  if (!skipSpaces(source, &c)) return false;
  char status[8];
  if (!readToken(source, status, 7, &c)) return false;
  response->status = readDecimal(status);
  if (!skipSpaces(source, &c)) return false;

  // The reason's first byte is taken whatever it is.
  int n = 0;
  response->reason[n++] = c;
  for (;;) {
    if (!nextByte(source, &c)) {
      response->reason[n] = '\0';
      return false;
    }
    if (c == '\r' || c == '\n' || n == 31) break;
    response->reason[n++] = c;
  }
  response->reason[n] = '\0';
  if (c == '\r' && !nextByte(source, &c)) return false;
  return c == '\n';
}

// Name and value are gathered in one scratch buffer that doubles when full
// and always keeps room for the terminator.
struct Scratch {
  char* text;
  size_t capacity;
  size_t length;
};

bool append(Scratch* scratch, char c) {
  if (scratch->length + 1 >= scratch->capacity) {
    size_t capacity = scratch->capacity * 2;
    char* grown = (char*)realloc(scratch->text, capacity);
    if (grown == nullptr) return false;
    scratch->text = grown;
    scratch->capacity = capacity;
  }
  scratch->text[scratch->length++] = c;
  return true;
}

char* takeText(Scratch* scratch) {
  scratch->text[scratch->length] = '\0';
  scratch->length = 0;
  return strdup(scratch->text);
}

enum class LineResult { Header, EndOfHeaders, Failed };

// One header line. A CR not followed by LF stays in the text together with
// the byte after it. A line that begins with a space or a colon has an empty
// name (continuation lines are not folded).
LineResult readHeaderLine(AnswerSource* source, Scratch* scratch, HeaderField** node) {
  source->lineBytes = 0;
  scratch->length = 0;
  char c;
  if (!nextByte(source, &c)) return LineResult::Failed;

  // Name: up to the first space or colon.
  while (c != ' ' && c != ':') {
    if (c == '\r') {
      char next;
      if (!nextByte(source, &next)) return LineResult::Failed;
      if (next == '\n') return scratch->length == 0 ? LineResult::EndOfHeaders : LineResult::Failed;
      if (!append(scratch, c) || !append(scratch, next)) return LineResult::Failed;
    } else if (c == '\n') {
      return scratch->length == 0 ? LineResult::EndOfHeaders : LineResult::Failed;
    } else if (!append(scratch, c)) {
      return LineResult::Failed;
    }
    if (!nextByte(source, &c)) return LineResult::Failed;
  }
  char* name = takeText(scratch);
  if (name == nullptr) return LineResult::Failed;

  // Separators, then the value, whose first byte is taken whatever it is.
  bool ok = true;
  while (ok && (c == ' ' || c == ':')) ok = nextByte(source, &c);
  ok = ok && append(scratch, c);
  while (ok) {
    if (!nextByte(source, &c)) {
      ok = false;
    } else if (c == '\n') {
      break;
    } else if (c == '\r') {
      char next;
      ok = nextByte(source, &next);
      if (ok && next == '\n') break;
      ok = ok && append(scratch, c) && append(scratch, next);
    } else {
      ok = append(scratch, c);
    }
  }
  char* value = ok ? takeText(scratch) : nullptr;
  HeaderField* field = value != nullptr ? (HeaderField*)malloc(sizeof(HeaderField)) : nullptr;
  if (field == nullptr) {
    free(name);
    free(value);
    return LineResult::Failed;
  }
  field->name = name;
  field->value = value;
  field->next = nullptr;
  *node = field;
  return LineResult::Header;
}

}  // namespace

extern "C" int readResponse(SOCKET s, HttpResponse* response) {
  if (response == nullptr) return 0;
  AnswerSource source;
  source.s = s;
  source.lineBytes = source.totalBytes = 0;
  source.have = source.next = 0;
  source.last = source.beforeLast = '\0';
  if (!readStatusLine(&source, response)) return 0;

  Scratch scratch = {(char*)malloc(32), 32, 0};
  if (scratch.text == nullptr) {
    response->headers = nullptr;
    return 0;
  }
  HeaderField* first = nullptr;
  HeaderField** last = &first;
  LineResult result;
  for (;;) {
    HeaderField* node = nullptr;
    result = readHeaderLine(&source, &scratch, &node);
    if (result != LineResult::Header) break;
    *last = node;
    last = &node->next;
  }
  free(scratch.text);
  if (result == LineResult::Failed) {
    freeHeaderList(first);
    response->headers = nullptr;
    return 0;
  }
  response->headers = first;
  return 1;
}
