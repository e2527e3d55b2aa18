#include "stationio.h"

namespace {

// How long the end of a connection waits for the station to close its side.
const DWORD closeWaitMs = 500;

// The current connection's sends were given up: it is reset, not closed.
volatile LONG gaveUp = 0;

bool wouldBlock(int result) { return result == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK; }

// Bytes that the station did not take stay in the socket, and a graceful
// close would wait behind them for ever: the connection's close resets it.
int giveUp(SOCKET s, int sent) {
  LINGER abortive;
  abortive.l_onoff = 1;
  abortive.l_linger = 0;
  setsockopt(s, SOL_SOCKET, SO_LINGER, (const char*)&abortive, sizeof abortive);
  setFlag(&gaveUp, 1);
  return sent;
}

// A send that failed: the connection is gone (the station reset it, or
// closed it and a send found out). The error stays the last one.
int sendFailed(TunnelData* data) {
  int error = WSAGetLastError();
  if (error == WSAECONNRESET) {
    connectionLost(data, "the station reset the connection");
  } else {
    connectionLost(data, "sending failed, error %d", error);
  }
  WSASetLastError(error);
  return -1;
}

}  // namespace

void prepareTunnelSocket(SOCKET s) {
  setFlag(&gaveUp, 0);
  int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char*)&on, sizeof on);
  ULONG nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
}

void beginClosingTunnel(SOCKET s) {
  // A station that closes in turn wakes readThread; otherwise readStop ends
  // its wait within a slice. A connection given up is shut both ways, which
  // ends readThread's receive at once.
  shutdown(s, flagSet(&gaveUp) ? SD_BOTH : SD_SEND);
}

void closeTunnel(SOCKET s) {
  if (!flagSet(&gaveUp)) {
    // What still arrives is dropped: the connection is over for both ends.
    DWORD start = GetTickCount();
    char discard[2048];
    for (;;) {
      int n = recv(s, discard, sizeof discard, 0);
      if (n == 0 || (n == SOCKET_ERROR && !wouldBlock(n))) break;
      DWORD waited = GetTickCount() - start;
      if (waited >= closeWaitMs) break;
      if (n == SOCKET_ERROR && socketReady(s, 0, closeWaitMs - waited) <= 0) break;
    }
  }
  closesocket(s);
}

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
    if (!wouldBlock(n)) return sendFailed(data);
    // readStop: readThread found the station gone meanwhile.
    if (flagSet(&writeStop) || flagSet(&readStop) || (watched != nullptr && portReadFailed(data, watched))) {
      return giveUp(data->socket, sent);
    }
    // The next device read may already hold bytes, and then the
    // application's close cancels nothing: only the stall limit ends this.
    if (!stalled) {
      stalled = true;
      stalledSince = GetTickCount();
    } else if (GetTickCount() - stalledSince >= stationLimits.sendStallMs) {
      connectionLost(data, "the station has taken no byte for %u ms", (unsigned)stationLimits.sendStallMs);
      return giveUp(data->socket, sent);
    }
    if (socketReady(data->socket, 1, socketSliceMs) < 0) return sendFailed(data);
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
