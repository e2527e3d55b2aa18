// The registry store's file format. Whatever the bytes, reading them never
// fails badly, and what is written of the result reads back to the same
// text without a single skipped line: a store that was read and written
// once stays as it is.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "text.h"

using namespace model::registry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  Tree tree;
  std::vector<LineProblem> problems;
  if (!parseStore(std::string((const char*)data, size), &tree, &problems)) return 0;
  std::string written = serializeStore(tree);

  Tree again;
  std::vector<LineProblem> none;
  if (!parseStore(written, &again, &none) || !none.empty()) abort();
  if (serializeStore(again) != written) abort();
  return 0;
}
