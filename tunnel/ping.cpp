// pingThread: a keep-alive request to the station every 3 seconds, each on a
// connection of its own, for as long as the tunnel connection lasts.
#include <string.h>

#include "connection.h"

namespace {

// Sleeps `ms`, ending early once readStop is set, so that the end of a
// connection never waits for a whole pause.
// A keep-alive answer comes at once from a working station; one that stalls
// must not hold the end of the connection for ever.
const DWORD answerTimeoutMs = 5000;

void pause(DWORD ms) {
  const DWORD slice = 50;
  for (DWORD slept = 0; slept < ms && !flagSet(&readStop); slept += slice) Sleep(slice);
}

}  // namespace

DWORD WINAPI pingThread(LPVOID argument) {
  TunnelData* data = static_cast<TunnelData*>(argument);
  const char* path = flavour::keepAlivePath;
  pause(1000);
  while (!flagSet(&readStop)) {
    SOCKET s = INVALID_SOCKET;
    if (openHttpSocket(data->host, path, data->user, data->password, &s) != 0) {
      tunnelPrint("openHttpSocket failed\n");
      break;
    }
    DWORD timeout = answerTimeoutMs;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char*)&timeout, sizeof timeout);
    HttpResponse response;
    memset(&response, 0, sizeof response);
    bool ok = false;
    if (!writeRequest(s, "POST", path, nullptr, data->user, data->password)) {
      tunnelPrint("writeRequest failed  WSAGetLastError = %d\n", WSAGetLastError());
    } else if (!readResponse(s, &response)) {
      tunnelPrint("readResponse failed  WSAGetLastError = %d\n", WSAGetLastError());
    } else if (response.status != 200) {
      tunnelPrint("bad ping response status = %d\n", response.status);
    } else {
      ok = true;
    }
    freeResponse(&response);
    closesocket(s);
    if (!ok) break;
    pause(3000);
  }
  tunnelPrint("exit ping thread\n");
  return 0;
}
