// Writing a request: request line, User-Agent, Basic authorization, the
// caller's extra headers, blank line.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "internal.h"

namespace {

// The request is composed whole and sent with one send, so that its lines
// never wait for each other on the wire. The text is the call's own (on the
// stack when short), so that two threads writing requests at once never
// share one.
struct RequestText {
  char local[512];
  char* text = local;
  size_t length = 0;
  size_t capacity = sizeof local;
  bool failed = false;

  ~RequestText() {
    if (text != local) free(text);
  }
  void append(const char* data, size_t n) {
    if (failed) return;
    if (length + n > capacity) {
      size_t grown = 2 * (length + n);
      char* bigger = (char*)malloc(grown);
      if (bigger == nullptr) {
        failed = true;
        return;
      }
      memcpy(bigger, text, length);
      if (text != local) free(text);
      text = bigger;
      capacity = grown;
    }
    memcpy(text + length, data, n);
    length += n;
  }
  void append(const char* data) { append(data, strlen(data)); }
  void headerLine(const char* name, const char* value) {
    append(name);
    append(": ", 2);
    append(value);
    append("\r\n", 2);
  }
};

// "Basic " followed by the Base64 text of "user:password".
bool addAuthorization(RequestText* request, const char* user, const char* password) {
  size_t credentialsSize = strlen(user) + strlen(password) + 2;
  char* credentials = (char*)malloc(credentialsSize);
  if (credentials == nullptr) return false;
  snprintf(credentials, credentialsSize, "%s:%s", user, password);
  char* encoded = nullptr;
  int encodedLength = base64Encode((const unsigned char*)credentials, (int)strlen(credentials), &encoded);
  free(credentials);
  if (encoded == nullptr) return false;
  request->append("Authorization: Basic ");
  request->append(encoded, (size_t)encodedLength);  // not a terminated text
  request->append("\r\n", 2);
  base64Free(encoded);
  return true;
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

extern "C" int writeRequest(SOCKET s, const char* method, const char* path, HeaderField* extraHeaders,
                            const char* user, const char* password) {
  if (method == nullptr) method = "";
  if (path == nullptr) path = "";
  if (user == nullptr) user = "";
  if (password == nullptr) password = "";

  RequestText request;
  request.append(method);
  request.append(" ", 1);
  request.append(path);
  request.append(" HTTP/1.0\r\n");
  request.headerLine("User-Agent", "RKS1.0");
  if (!addAuthorization(&request, user, password)) return 0;
  for (HeaderField* h = extraHeaders; h != nullptr; h = h->next) {
    request.headerLine(h->name != nullptr ? h->name : "", h->value != nullptr ? h->value : "");
  }
  request.append("\r\n", 2);
  if (request.failed) return 0;
  return sendAll(s, request.text, (int)request.length) ? 1 : 0;
}
