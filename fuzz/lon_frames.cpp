// The LON tunnel's frame assembly: the fuzzer's bytes arrive in receives of
// the sizes it chooses. Oracle: the frames read are exactly the whole frames
// of the stream, in order, and the reader reports the end once the stream
// holds no whole frame more.
#include <fuzzer/FuzzedDataProvider.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "lonframes.h"

namespace {

struct Receives {
  std::string stream;
  std::vector<int> sizes;  // of each receive, from the fuzzer
  size_t at = 0;
  size_t next = 0;
};

int receive(void* context, char* buffer, int size) {
  Receives* r = static_cast<Receives*>(context);
  if (r->at >= r->stream.size()) return 0;
  int want = r->next < r->sizes.size() ? r->sizes[r->next++] : size;
  if (want > size) want = size;
  if ((size_t)want > r->stream.size() - r->at) want = (int)(r->stream.size() - r->at);
  memcpy(buffer, r->stream.data() + r->at, (size_t)want);
  r->at += (size_t)want;
  return want;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  Receives r;
  size_t receives = provider.ConsumeIntegralInRange<size_t>(0, 64);
  for (size_t i = 0; i < receives; ++i) r.sizes.push_back(provider.ConsumeIntegralInRange<int>(1, 2048));
  r.stream = provider.ConsumeRemainingBytesAsString();

  std::vector<std::string> expected;
  for (size_t at = 0; at < r.stream.size();) {
    size_t length = (unsigned char)r.stream[at];
    if (r.stream.size() - at - 1 < length) break;
    expected.push_back(r.stream.substr(at + 1, length));
    at += 1 + length;
  }

  FrameReader reader;
  startFrameReader(&reader, receive, &r);
  char frame[256];
  for (const std::string& want : expected) {
    int n = readFrame(&reader, frame);
    if (n != (int)want.size() || memcmp(frame, want.data(), want.size()) != 0) abort();
  }
  if (readFrame(&reader, frame) != -1) abort();
  return 0;
}
