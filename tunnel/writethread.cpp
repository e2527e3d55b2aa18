// writeThread: waits for an application to open the port, connects to the
// station, and pumps the application's bytes from the device to the socket
// until the device read ends; then takes the connection down and waits again.
#include <string.h>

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

// A device read that has delivered what goes out: bytes, or a message (an
// empty one too, where the flavour has them).
bool delivered(DWORD n) { return n > 0 || flavour::emptyReadIsAMessage; }

// Reads the device and sends what it delivers, until a read fails or
// delivers nothing (the application closed the port), writeStop is set, or
// readStop is (the station connection has gone).
// The reads complete in the order issued. The oldest is waited for; the
// ones after it that have completed as well go out in the same send (one
// system call and one wake-up for a burst). Each slot's read is issued again
// once its bytes have gone to the station, while the others stay
// outstanding; one of them always is, for the send to watch.
void pump(TunnelData* data) {
  HANDLE done[readsInFlight];
  if (!createRequestEvents(done, readsInFlight)) {
    tunnelFailure("Unable to create the device read events. Err = %d\n", (int)GetLastError());
    return;
  }
  PumpSlot slots[readsInFlight];
  char burst[(readsInFlight - 1) * sizeof slots[0].frame];
  auto issue = [&](int at) {
    beginPortRead(data, &slots[at].read, slots[at].frame + lengthBytes, flavour::deviceReadSize, done[at]);
  };
  for (int i = 0; i < readsInFlight; ++i) issue(i);
  int oldest = 0;
  while (!flagSet(&writeStop) && !flagSet(&readStop)) {
    PumpSlot& first = slots[oldest];
    DWORD n = 0;
    if (!endPortRead(data, &first.read, &n) || !delivered(n)) {
      tunnelPrint("\n ReadFile returned error %d\n", (int)GetLastError());
      break;
    }
    if (lengthBytes == 1) first.frame[0] = (char)(unsigned char)n;
    const char* out = first.frame;
    int count = (int)n + lengthBytes;
    int taken = 1;
    for (; taken < readsInFlight - 1; ++taken) {
      PumpSlot& slot = slots[(oldest + taken) % readsInFlight];
      if (!portReadSucceeded(data, &slot.read, &n) || !delivered(n)) break;
      if (taken == 1) {
        memcpy(burst, first.frame, (size_t)count);
        out = burst;
      }
      if (lengthBytes == 1) burst[count] = (char)(unsigned char)n;
      memcpy(burst + count + lengthBytes, slot.frame + lengthBytes, n);
      count += (int)n + lengthBytes;
    }
    int watched = (oldest + taken) % readsInFlight;
    int sent = sendToStation(data, out, count, &slots[watched].read);
    for (int i = 0; i < taken; ++i) issue((oldest + i) % readsInFlight);
    oldest = watched;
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
