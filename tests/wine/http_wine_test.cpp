// quenmarHttp.dll through real Windows Sockets: a tunnel GET to the station
// simulator on loopback. Argument: the station's address text.
#include <string.h>

#include "check.h"
#include "quenmarHttp.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    printf("usage: http_wine_test ADDRESS\n");
    return 2;
  }
  WSADATA data;
  CHECK_EQ_INT(0, WSAStartup(MAKEWORD(2, 0), &data));

  SOCKET s = INVALID_SOCKET;
  HttpResponse response;
  memset(&response, 0, sizeof response);
  int status = httpConnect(argv[1], "/dormestcomm0/dormest", "user", "password", NULL, &s, &response);
  CHECK_EQ_INT(200, status);
  CHECK(s != INVALID_SOCKET);
  CHECK_EQ_STR("HTTP/1.0", response.version);
  CHECK_EQ_STR("OK", response.reason);
  CHECK(response.headers != NULL);
  if (response.headers != NULL) {
    CHECK_EQ_STR("Server", response.headers->name);
    CHECK_EQ_STR("quenmar-station", response.headers->value);
    CHECK(response.headers->next == NULL);
  }
  if (s != INVALID_SOCKET) {
    char first = 0;
    CHECK_EQ_INT(1, recv(s, &first, 1, 0));
    CHECK_EQ_INT(0x7e, (unsigned char)first);
    closesocket(s);
  }
  freeResponse(&response);
  CHECK(response.headers == NULL);

  // An unknown code and the Base64 helpers through the DLL as well.
  CHECK_EQ_STR("Http error", getErrorMessage(-53));
  char* text = NULL;
  CHECK_EQ_INT(4, base64Encode((const unsigned char*)"abc", 3, &text));
  CHECK(text != NULL && memcmp(text, "YWJj", 4) == 0);
  base64Free(text);

  WSACleanup();
  return checkResult("http_wine_test");
}
