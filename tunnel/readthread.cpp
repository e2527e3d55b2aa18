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

// Device writes kept in flight: the next bytes are received while the
// driver still holds the ones before for the application, so a stream does
// not move in lock-step with it. The driver hands them over in the order
// issued; each slot is written again only once its write has ended.
const int writesInFlight = 16;

template <int Size>
struct DeviceWrites {
  struct Slot {
    PortWrite write;
    char bytes[Size];
  };
  HANDLE done[writesInFlight];
  Slot slots[writesInFlight];
  int next = 0;  // the slot to fill next: the oldest write, when all are in flight
};

// Ends the slot's write if it is in flight: false when it failed (reported).
// A write that ends short (the application purged its input) has had the
// rest thrown away by the driver.
bool settle(TunnelData* data, PortWrite* write) {
  if (!write->pending) return true;
  DWORD written = 0;
  if (endPortWrite(data, write, &written)) return true;
  tunnelFailure(flavour::deviceWriteErrorText, (int)GetLastError());
  return false;
}

// Ends every write in flight, oldest first.
template <int Size>
void settleAll(TunnelData* data, DeviceWrites<Size>* writes) {
  for (int i = 0; i < writesInFlight; ++i) {
    settle(data, &writes->slots[(writes->next + i) % writesInFlight].write);
  }
}

// Hands what the station sent to the device: `receive` fills the slot it is
// given and answers the count, or less than 0 when the station has gone;
// `gone` then says so, once the bytes the station sent before have reached
// the application (the writes end as it reads them, or with the stop). A
// device write that fails ends the connection's way to the application when
// the flavour frames the tunnel; otherwise its bytes are dropped and the
// stream goes on.
template <int Size, class Receive, class Gone>
void carry(TunnelData* data, Receive receive, Gone gone) {
  const bool failedWriteEndsCarry = flavour::frameLengthBytes > 0;
  DeviceWrites<Size> writes;
  if (!createRequestEvents(writes.done, writesInFlight)) {
    tunnelFailure("Unable to create the device write events. Err = %d\n", (int)GetLastError());
    setReadStop();
    return;
  }
  bool stationLeft = false;
  while (!flagSet(&readStop)) {
    auto& slot = writes.slots[writes.next];
    if (!settle(data, &slot.write) && failedWriteEndsCarry) break;
    int n = receive(slot.bytes);
    if (n < 0) {
      stationLeft = true;
      break;
    }
    if (!beginPortWrite(data, &slot.write, slot.bytes, (DWORD)n, writes.done[writes.next])) {
      tunnelFailure(flavour::deviceWriteErrorText, (int)GetLastError());
      if (failedWriteEndsCarry) break;
      continue;
    }
    writes.next = (writes.next + 1) % writesInFlight;
  }
  settleAll(data, &writes);
  if (stationLeft) {
    gone();
    setReadStop();
  }
  closeRequestEvents(writes.done, writesInFlight);
}

// Each frame goes to the device in one write, so the driver keeps its
// boundaries.
void carryFrames(TunnelData* data) {
  TunnelReceive tunnel = {data->socket, 0, 0};
  FrameReader reader;  // empty for each connection
  startFrameReader(&reader, receiveOnTunnel, &tunnel);
  carry<256>(
      data, [&](char* frame) { return readFrame(&reader, frame); },
      [&] { stationGone(data, tunnel.received, tunnel.error); });
}

// The bytes go on as they arrived, a receive per device write.
void carryStream(TunnelData* data) {
  const SOCKET s = data->socket;
  int received = 0, error = 0;
  carry<2048>(
      data,
      [&](char* buffer) {
        received = receiveFromStation(s, buffer, 2048);
        error = received < 0 ? WSAGetLastError() : 0;
        return received > 0 ? received : -1;
      },
      [&] { stationGone(data, received, error); });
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
