// Writing a request: request line, User-Agent, Basic authorization, the
// caller's extra headers, blank line.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "internal.h"

namespace {

// A line is composed in a buffer of the call's own (on the stack when short),
// so that two threads writing requests at once never share one.
struct LineBuffer {
  char local[256];
  char* text;
};

char* lineRoom(LineBuffer* line, size_t size) {
  line->text = size <= sizeof line->local ? line->local : (char*)malloc(size);
  return line->text;
}

void releaseLine(LineBuffer* line) {
  if (line->text != line->local) free(line->text);
}

bool sendText(SOCKET s, const char* text) { return sendAll(s, text, (int)strlen(text)); }

// "Basic " followed by the Base64 text of "user:password".
bool sendAuthorization(SOCKET s, const char* user, const char* password) {
  size_t credentialsSize = strlen(user) + strlen(password) + 2;
  char* credentials = (char*)malloc(credentialsSize);
  if (credentials == nullptr) return false;
  snprintf(credentials, credentialsSize, "%s:%s", user, password);
  char* encoded = nullptr;
  int encodedLength = base64Encode((const unsigned char*)credentials, (int)strlen(credentials), &encoded);
  free(credentials);
  if (encoded == nullptr) return false;

  LineBuffer value;
  char* text = lineRoom(&value, (size_t)encodedLength + 7);
  bool sent = false;
  if (text != nullptr) {
    memcpy(text, "Basic ", 6);
    memcpy(text + 6, encoded, (size_t)encodedLength);
    text[6 + encodedLength] = '\0';
    sent = writeHeaderLine(s, "Authorization", text);
  }
  releaseLine(&value);
  base64Free(encoded);
  return sent;
}

}  // namespace

bool sendAll(SOCKET s, const char* data, int length) {
  while (length > 0) {
    if (!awaitSocket(s, true)) return false;
    int sent = send(s, data, length, 0);
    if (sent == SOCKET_ERROR || sent <= 0) return false;
    data += sent;
    length -= sent;
  }
  return true;
}

bool writeHeaderLine(SOCKET s, const char* name, const char* value) {
  size_t length = strlen(name) + strlen(value) + 4;
  LineBuffer line;
  char* text = lineRoom(&line, length + 1);
  if (text == nullptr) return false;
  snprintf(text, length + 1, "%s: %s\r\n", name, value);
  bool sent = sendAll(s, text, (int)length);
  releaseLine(&line);
  return sent;
}

extern "C" int writeRequest(SOCKET s, const char* method, const char* path, HeaderField* extraHeaders,
                            const char* user, const char* password) {
  if (method == nullptr) method = "";
  if (path == nullptr) path = "";
  if (user == nullptr) user = "";
  if (password == nullptr) password = "";

  size_t requestLineSize = strlen(method) + strlen(path) + 13;
  LineBuffer requestLine;
  char* text = lineRoom(&requestLine, requestLineSize);
  if (text == nullptr) return 0;
  snprintf(text, requestLineSize, "%s %s HTTP/1.0%c%c", method, path, 13, 10);
  bool sent = sendText(s, text);
  releaseLine(&requestLine);
  if (!sent) return 0;

  if (!writeHeaderLine(s, "User-Agent", "RKS1.0")) return 0;
  if (!sendAuthorization(s, user, password)) return 0;

  // A header that cannot be sent does not stop the request.
  for (HeaderField* h = extraHeaders; h != nullptr; h = h->next) {
    writeHeaderLine(s, h->name != nullptr ? h->name : "", h->value != nullptr ? h->value : "");
  }
  return sendText(s, "\r\n") ? 1 : 0;
}
