// The LON tunnel's frames from the station: one length byte (0 to 255), then
// that many bytes, taken from the socket through a receive buffer of the
// connection's own, whatever the receives' sizes.
#pragma once

// One receive of up to `size` bytes into buffer, as recv answers it: the
// count, or 0 or less when the connection has ended or failed.
typedef int (*ReceiveBytes)(void* context, char* buffer, int size);

struct FrameReader {
  char received[2048];
  int count;     // bytes in `received`
  int position;  // the next byte to take
  ReceiveBytes receive;
  void* context;
};

// An empty reader for a new connection.
void startFrameReader(FrameReader* reader, ReceiveBytes receive, void* context);

// The next whole frame's data into `frame` (256 bytes): its length, or -1
// when the connection ended before the frame was whole.
int readFrame(FrameReader* reader, char* frame);
