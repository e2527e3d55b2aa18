#include "lonframes.h"

namespace {

bool takeByte(FrameReader* reader, char* byte) {
  if (reader->position >= reader->count) {
    int n = reader->receive(reader->context, reader->received, (int)sizeof reader->received);
    if (n <= 0) return false;
    reader->count = n;
    reader->position = 0;
  }
  *byte = reader->received[reader->position++];
  return true;
}

}  // namespace

void startFrameReader(FrameReader* reader, ReceiveBytes receive, void* context) {
  reader->count = 0;
  reader->position = 0;
  reader->receive = receive;
  reader->context = context;
}

int readFrame(FrameReader* reader, char* frame) {
  char length;
  if (!takeByte(reader, &length)) return -1;
  int n = (unsigned char)length;
  for (int i = 0; i < n; ++i) {
    if (!takeByte(reader, &frame[i])) return -1;
  }
  return n;
}
