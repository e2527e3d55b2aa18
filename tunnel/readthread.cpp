// readThread: the station's bytes from the socket to the device, for one
// connection. The LON build takes them frame by frame.
#include "stationio.h"

#if TUNNEL_LON
namespace {

// The receive buffer of the current connection's readThread.
char received[2048];
int receivedCount = 0;
int receivedPosition = 0;

bool recvByte(SOCKET s, char* byte) {
  if (receivedPosition >= receivedCount) {
    int n = receiveFromStation(s, received, sizeof received);
    if (n <= 0) return false;
    receivedCount = n;
    receivedPosition = 0;
  }
  *byte = received[receivedPosition++];
  return true;
}

}  // namespace

DWORD WINAPI readThread(LPVOID argument) {
  TunnelData* data = static_cast<TunnelData*>(argument);
  const SOCKET s = data->socket;  // this connection's, set before the thread started
  receivedCount = receivedPosition = 0;
  char frame[256];
  while (!flagSet(&readStop)) {
    char length;
    if (!recvByte(s, &length)) {
      setFlag(&readStop, 1);
      break;
    }
    int n = (unsigned char)length;
    bool complete = true;
    for (int i = 0; i < n && complete; ++i) complete = recvByte(s, &frame[i]);
    if (!complete) {
      setFlag(&readStop, 1);
      break;
    }
    DWORD written = 0;
    if (!WriteTunnelPort(data, frame, (DWORD)n, &written)) {
      tunnelPrint(flavour::deviceWriteErrorText, (int)GetLastError());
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
      setFlag(&readStop, 1);
      break;
    }
    int done = 0;
    while (done < n && !flagSet(&readStop)) {
      DWORD written = 0;
      if (!WriteTunnelPort(data, buffer + done, (DWORD)(n - done), &written)) {
        tunnelPrint(flavour::deviceWriteErrorText, (int)GetLastError());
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
