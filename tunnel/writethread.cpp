// writeThread: waits for an application to open the port, connects to the
// station, and pumps the application's bytes from the device to the socket
// until the device read ends; then takes the connection down and waits again.
#include "channel.h"
#include "connection.h"
#include "stationio.h"

namespace {

// A frame: the flavour's length byte, if any, then the data of one device read.
const int lengthBytes = flavour::frameLengthBytes;

// Device reads kept outstanding: each takes up to deviceReadSize bytes of
// the application's writes without waiting for this thread, so a stream
// does not move in lock-step with it.
const int readsInFlight = 16;

struct PumpSlot {
  PortRead read;
  char frame[lengthBytes + 2048];
};

// Reads the device and sends what it delivers, until a read fails or
// delivers nothing (the application closed the port), writeStop is set, or
// readStop is (the station connection has gone).
// The reads complete in the order issued; each slot's read is issued again
// once its bytes have gone to the station, while the others stay outstanding.
void pump(TunnelData* data) {
  HANDLE done[readsInFlight];
  if (!createRequestEvents(done, readsInFlight)) {
    tunnelFailure("Unable to create the device read events. Err = %d\n", (int)GetLastError());
    return;
  }
  PumpSlot slots[readsInFlight];
  for (int i = 0; i < readsInFlight; ++i) {
    beginPortRead(data, &slots[i].read, slots[i].frame + lengthBytes, flavour::deviceReadSize, done[i]);
  }
  int oldest = 0;
  while (!flagSet(&writeStop) && !flagSet(&readStop)) {
    PumpSlot& slot = slots[oldest];
    DWORD n = 0;
    if (!endPortRead(data, &slot.read, &n) || (n == 0 && !flavour::emptyReadIsAMessage)) {
      tunnelPrint("\n ReadFile returned error %d\n", (int)GetLastError());
      break;
    }
    if (lengthBytes == 1) slot.frame[0] = (char)(unsigned char)n;
    int count = (int)n + lengthBytes;
    int next = (oldest + 1) % readsInFlight;
    int sent = sendToStation(data, slot.frame, count, &slots[next].read);
    beginPortRead(data, &slot.read, slot.frame + lengthBytes, flavour::deviceReadSize, done[oldest]);
    oldest = next;
    if (sent == count) continue;
    if (flavour::sendProblemNamesError) {
      tunnelFailure("Some problem sending pData - sent %d of %d bytes - err = %d.\n", sent, count, WSAGetLastError());
    } else {
      tunnelFailure("Some problem sending pData - sent %d of %d bytes.\n", sent, count);
    }
  }
  for (PumpSlot& slot : slots) abandonPortRead(data, &slot.read);
  closeRequestEvents(done, readsInFlight);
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
