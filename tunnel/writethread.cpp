// writeThread: waits for an application to open the port, connects to the
// station, and pumps the application's bytes from the device to the socket
// until the device read ends; then takes the connection down and waits again.
#include "channel.h"
#include "connection.h"
#include "stationio.h"

namespace {

// A frame: the flavour's length byte, if any, then the data of one device read.
const int lengthBytes = flavour::frameLengthBytes;

// Reads the device and sends what it delivers, until a read fails or
// delivers nothing (the application closed the port), writeStop is set, or
// readStop is (the station connection has gone).
// Two buffers: the next read is outstanding while the bytes of the one
// before go to the station.
void pump(TunnelData* data) {
  char buffers[2][lengthBytes + 2048];
  int current = 0;
  PortRead read;
  beginPortRead(data, &read, buffers[current] + lengthBytes, flavour::deviceReadSize);
  while (!flagSet(&writeStop) && !flagSet(&readStop)) {
    DWORD n = 0;
    if (!endPortRead(data, &read, &n) || (n == 0 && !flavour::emptyReadIsAMessage)) {
      tunnelPrint("\n ReadFile returned error %d\n", (int)GetLastError());
      return;
    }
    char* chunk = buffers[current];
    current ^= 1;
    beginPortRead(data, &read, buffers[current] + lengthBytes, flavour::deviceReadSize);
    if (lengthBytes == 1) chunk[0] = (char)(unsigned char)n;
    int count = (int)n + lengthBytes;
    int sent = sendToStation(data, chunk, count, &read);
    if (sent == count) continue;
    if (flavour::sendProblemNamesError) {
      tunnelFailure("Some problem sending pData - sent %d of %d bytes - err = %d.\n", sent, count, WSAGetLastError());
    } else {
      tunnelFailure("Some problem sending pData - sent %d of %d bytes.\n", sent, count);
    }
  }
  abandonPortRead(data, &read);
}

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
