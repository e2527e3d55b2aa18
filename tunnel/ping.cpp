// pingThread: a keep-alive request to the station every 3 seconds, each on a
// connection of its own, for as long as the tunnel connection lasts.
#include <string.h>

#include "connection.h"

DWORD WINAPI pingThread(LPVOID argument) {
  TunnelData* data = static_cast<TunnelData*>(argument);
  const char* path = flavour::keepAlivePath;
  pauseUnlessReadStop(1000);
  while (!flagSet(&readStop)) {
    // Connect, request and answer within one period: a station that stalls
    // any of them neither holds the end of the connection nor ends the
    // keep-alives; the next one goes at the next period.
    httpSetLimits(stationLimits.keepAliveMs, &readStop);
    SOCKET s = INVALID_SOCKET;
    HttpResponse response;
    memset(&response, 0, sizeof response);
    bool ok = false;
    int error = 0;
    if (openHttpSocket(data->host, path, data->user, data->password, &s) != 0) {
      error = WSAGetLastError();
      tunnelFailure("openHttpSocket failed\n");
    } else if (!writeRequest(s, "POST", path, nullptr, data->user, data->password)) {
      error = WSAGetLastError();
      tunnelFailure("writeRequest failed  WSAGetLastError = %d\n", error);
    } else if (!readResponse(s, &response)) {
      error = WSAGetLastError();
      tunnelFailure("readResponse failed  WSAGetLastError = %d\n", error);
    } else if (response.status != 200) {
      tunnelFailure("bad ping response status = %d\n", response.status);
    } else {
      ok = true;
    }
    bool missed = error == WSAETIMEDOUT;
    httpClearLimits();
    freeResponse(&response);
    if (s != INVALID_SOCKET) closesocket(s);
    if (!ok && !missed) break;
    if (missed) tunnelFailure("keep-alive not answered in time, the next one follows\n");
    pauseUnlessReadStop(3000);
  }
  tunnelPrint("exit ping thread\n");
  return 0;
}
