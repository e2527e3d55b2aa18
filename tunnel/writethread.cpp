// writeThread: waits for an application to open the port, connects to the
// station, and pumps the application's bytes from the device to the socket
// until the device read ends; then takes the connection down and waits again.
#include "channel.h"
#include "connection.h"
#include "tunnel.h"

namespace {

#if TUNNEL_LON
// One length byte, then the data of one device read: one frame.
void pump(TunnelData* data) {
  char frame[1 + 2047];
  while (!flagSet(&writeStop)) {
    DWORD n = 0;
    if (!ReadTunnelPort(data, frame + 1, flavour::deviceReadSize, &n) || n == 0) {
      tunnelPrint("\n ReadFile returned error %d\n", (int)GetLastError());
      return;
    }
    frame[0] = (char)(unsigned char)n;
    int count = (int)n + 1;
    int sent = sendToStation(data, frame, count);
    if (sent != count) {
      tunnelPrint("Some problem sending pData - sent %d of %d bytes - err = %d.\n", sent, count, WSAGetLastError());
    }
  }
}
#else
void pump(TunnelData* data) {
  char buffer[2048];
  while (!flagSet(&writeStop)) {
    DWORD n = 0;
    if (!ReadTunnelPort(data, buffer, flavour::deviceReadSize, &n) || n == 0) {
      tunnelPrint("\n ReadFile returned error %d\n", (int)GetLastError());
      return;
    }
    int sent = sendToStation(data, buffer, (int)n);
    if (sent != (int)n) tunnelPrint("Some problem sending pData - sent %d of %d bytes.\n", sent, (int)n);
  }
}
#endif

}  // namespace

DWORD WINAPI writeThread(LPVOID argument) {
  TunnelData* data = static_cast<TunnelData*>(argument);
  while (!flagSet(&writeStop)) {
    WaitForSingleObject(data->openEvent, INFINITE);
    ResetEvent(data->openEvent);
    if (flagSet(&writeStop)) break;
    if (!connectionAttempt(data)) {
      WriteOpened(data, 0);
      continue;
    }
    WriteOpened(data, 1);
    startConnectionThreads(data);
    pump(data);
    tunnelPrint(" in writeThread - stop the read thread\n");
    stopReadThread(data);
  }
  return 0;
}
