#include "stationio.h"

namespace {

bool wouldBlock(int result) { return result == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK; }

// Bytes that the station did not take stay in the socket, and a graceful
// close would wait behind them for ever: the connection's close resets it.
int giveUp(SOCKET s, int sent) {
  LINGER abortive;
  abortive.l_onoff = 1;
  abortive.l_linger = 0;
  setsockopt(s, SOL_SOCKET, SO_LINGER, (const char*)&abortive, sizeof abortive);
  return sent;
}

}  // namespace

int sendToStation(TunnelData* data, const char* buffer, int length, PortRead* watched) {
  int sent = 0;
  bool stalled = false;
  DWORD stalledSince = 0;
  while (sent < length) {
    int n = send(data->socket, buffer + sent, length - sent, 0);
    if (n > 0) {
      sent += n;
      stalled = false;
      continue;
    }
    if (!wouldBlock(n)) return -1;
    if (flagSet(&writeStop) || (watched != nullptr && portReadFailed(data, watched))) return giveUp(data->socket, sent);
    // The next device read may already hold bytes, and then the
    // application's close cancels nothing: only the stall limit ends this.
    if (!stalled) {
      stalled = true;
      stalledSince = GetTickCount();
    } else if (GetTickCount() - stalledSince >= stationLimits.sendStallMs) {
      tunnelPrint("The station has taken no byte for %u ms: connection lost.\n", (unsigned)stationLimits.sendStallMs);
      shutdown(data->socket, SD_BOTH);
      return giveUp(data->socket, sent);
    }
    if (socketReady(data->socket, 1, socketSliceMs) < 0) return -1;
  }
  return sent;
}

int receiveFromStation(SOCKET s, char* buffer, int size) {
  for (;;) {
    int n = recv(s, buffer, size, 0);
    if (!wouldBlock(n)) return n;
    if (flagSet(&readStop)) return 0;
    if (socketReady(s, 0, socketSliceMs) < 0) return SOCKET_ERROR;
  }
}
