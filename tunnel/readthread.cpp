// readThread: the station's bytes from the socket to the device, for one
// connection: frame by frame when the flavour frames the tunnel, as they
// come otherwise.
#include "lonframes.h"
#include "stationio.h"

namespace {

// A receive that ended the connection: unless the tunnel is ending it
// itself (readStop), the station has gone while the application uses it.
void stationGone(TunnelData* data, int received, int error) {
  if (flagSet(&readStop)) return;
  if (received == 0) {
    connectionLost(data, "the station closed the tunnel");
  } else if (error == WSAECONNRESET) {
    connectionLost(data, "the station reset the connection");
  } else {
    connectionLost(data, "receive failed, error %d", error);
  }
}

// The tunnel socket as the frame reader receives from it, with how the
// last receive ended.
struct TunnelReceive {
  SOCKET socket;
  int received;
  int error;
};

int receiveOnTunnel(void* context, char* buffer, int size) {
  TunnelReceive* r = static_cast<TunnelReceive*>(context);
  r->received = receiveFromStation(r->socket, buffer, size);
  r->error = r->received < 0 ? WSAGetLastError() : 0;
  return r->received;
}

// Each frame goes to the device in one write, so the driver keeps its
// boundaries.
void carryFrames(TunnelData* data) {
  TunnelReceive tunnel = {data->socket, 0, 0};
  FrameReader reader;  // empty for each connection
  startFrameReader(&reader, receiveOnTunnel, &tunnel);
  char frame[256];
  while (!flagSet(&readStop)) {
    int n = readFrame(&reader, frame);
    if (n < 0) {
      stationGone(data, tunnel.received, tunnel.error);
      setReadStop();
      break;
    }
    DWORD written = 0;
    if (!WriteTunnelPort(data, frame, (DWORD)n, &written)) {
      tunnelFailure(flavour::deviceWriteErrorText, (int)GetLastError());
      break;
    }
  }
}

// The bytes go on as they arrived, in as many writes as the device needs.
void carryStream(TunnelData* data) {
  const SOCKET s = data->socket;
  char buffer[2048];
  while (!flagSet(&readStop)) {
    int n = receiveFromStation(s, buffer, sizeof buffer);
    if (n <= 0) {
      stationGone(data, n, n < 0 ? WSAGetLastError() : 0);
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
}

}  // namespace

DWORD WINAPI readThread(LPVOID argument) {
  TunnelData* data = static_cast<TunnelData*>(argument);
  // data->socket is this connection's, set before the thread started.
  if (flavour::frameLengthBytes > 0) {
    carryFrames(data);
  } else {
    carryStream(data);
  }
  return 0;
}
