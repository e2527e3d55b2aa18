// The two ways to a station: a bare connected socket, or a socket that has
// already carried a GET and its answer's headers.
#include "internal.h"

extern "C" int openHttpSocket(const char* address, const char* /*path*/, const char* /*user*/,
                              const char* /*password*/, SOCKET* socketOut) {
  return connectStationSocket(address, true, socketOut);
}

extern "C" int httpConnect(const char* address, const char* path, const char* user, const char* password,
                           HeaderField* extraHeaders, SOCKET* socketOut, HttpResponse* response) {
  SOCKET s;
  int rc = connectStationSocket(address, false, &s);
  *socketOut = s;
  if (rc != 0) return rc;

  if (!writeRequest(s, "GET", path, extraHeaders, user, password)) {
    httpPrint("writeRequest failed  WSAGetLastError = %d\n", WSAGetLastError());
    closesocket(s);
    *socketOut = INVALID_SOCKET;
    return HTTP_EXCHANGE_FAILED;
  }
  if (!readResponse(s, response)) {
    httpPrint("readResponse failed  WSAGetLastError = %d\n", WSAGetLastError());
    closesocket(s);
    *socketOut = INVALID_SOCKET;
    return HTTP_EXCHANGE_FAILED;
  }
  return response->status;
}
