// readThread: the station's bytes from the socket to the device, for one
// connection. The LON build takes them frame by frame.
#include "lonframes.h"
#include "stationio.h"

#if TUNNEL_LON
namespace {

int receiveOnTunnel(void* socket, char* buffer, int size) {
  return receiveFromStation(*static_cast<const SOCKET*>(socket), buffer, size);
}

}  // namespace

DWORD WINAPI readThread(LPVOID argument) {
  TunnelData* data = static_cast<TunnelData*>(argument);
  SOCKET s = data->socket;  // this connection's, set before the thread started
  FrameReader reader;       // empty for each connection
  startFrameReader(&reader, receiveOnTunnel, &s);
  char frame[256];
  while (!flagSet(&readStop)) {
    int n = readFrame(&reader, frame);
    if (n < 0) {
      setReadStop();
      break;
    }
    DWORD written = 0;
    if (!WriteTunnelPort(data, frame, (DWORD)n, &written)) {
      tunnelFailure(flavour::deviceWriteErrorText, (int)GetLastError());
      break;
    }
  }
  return 0;
}
#else
DWORD WINAPI readThread(LPVOID argument) {
  TunnelData* data = static_cast<TunnelData*>(argument);
  const SOCKET s = data->socket;  // this connection's, set before the thread started
  char buffer[2048];
  while (!flagSet(&readStop)) {
    int n = receiveFromStation(s, buffer, sizeof buffer);
    if (n <= 0) {
      setReadStop();
      break;
    }
    int done = 0;
    while (done < n && !flagSet(&readStop)) {
      DWORD written = 0;
      if (!WriteTunnelPort(data, buffer + done, (DWORD)(n - done), &written)) {
        tunnelFailure(flavour::deviceWriteErrorText, (int)GetLastError());
        break;  // the rest of this chunk is dropped
      }
      // A write that takes nothing would be offered the same bytes for ever.
      if (written == 0) break;
      done += (int)written;
    }
  }
  tunnelPrint("exit read thread\n");
  return 0;
}
#endif
