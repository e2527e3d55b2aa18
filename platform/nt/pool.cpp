// Pool: allocations tracked by address with their tag, so that a leak, a
// double free or a wrong tag is reported; fresh blocks are filled with a
// pattern instead of zeros, as pool memory is not cleared.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "core/fault.h"
#include "core/threadstate.h"
#include "internal.h"
#include "model/kmodel.h"

namespace {

// size is the requested size, which may be zero even though at least one byte was allocated.
struct Block {
  size_t size;
  ULONG tag;
  POOL_TYPE type;
};

struct Pool {
  std::mutex lock;
  std::map<const void*, Block> blocks;
  // Example: skip 2 with a count of 1 lets two allocations succeed, makes the third return null,
  // then lets the rest succeed.
  int skip = 0;   // fault injection: successes before failures
  int fail = 0;   // failures still to give
};

Pool& pool() {
  static auto* p = new Pool;
  return *p;
}

// Bytes are read low byte first, and any byte outside printable ASCII shows as '.'.
std::string tagText(ULONG tag) {
  char text[5];
  for (int i = 0; i < 4; ++i) {
    char c = (char)((tag >> (8 * i)) & 0xff);
    text[i] = c >= 32 && c < 127 ? c : '.';
  }
  text[4] = '\0';
  return text;
}

// Bit 0 of the pool type marks the paged types.
bool pagedType(POOL_TYPE type) { return (type & 1) != 0; }

// The tag is compared only for ExFreePoolWithTag. The pool lock is dropped before
// releaseLockMemory takes orderLock and before the timer check runs.
void freeBlock(PVOID block, bool checkTag, ULONG tag) {
  if (block == nullptr) model::fault("ExFreePool of a null pointer");
  Block info;
  {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.lock);
    auto it = p.blocks.find(block);
    if (it == p.blocks.end()) model::fault("ExFreePool of %p, which is no pool block (freed twice?)", block);
    info = it->second;
    if (checkTag && info.tag != tag) {
      model::fault("ExFreePoolWithTag of a block tagged '%s' with the tag '%s'", tagText(info.tag).c_str(),
                   tagText(tag).c_str());
    }
    p.blocks.erase(it);
  }
  std::string what = "pool block tagged '" + tagText(info.tag) + "'";
  model::releaseLockMemory(block, info.size, what.c_str());
  model::requireNoTimersIn(block, info.size, what.c_str());
  std::free(block);
}

}  // namespace

namespace model {

std::string describePoolBlock(const void* address) {
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.lock);
  // upper_bound finds the first block above the address, and stepping back gives the block
  // starting at or below it. Example: for a 16-byte block at 0x1000, 0x1008 gives offset 8 and
  // 0x1010 gives "".
  auto it = p.blocks.upper_bound(address);
  if (it == p.blocks.begin()) return "";
  --it;
  size_t offset = (size_t)(static_cast<const char*>(address) - static_cast<const char*>(it->first));
  if (offset >= it->second.size) return "";
  return "offset " + std::to_string(offset) + " of a pool block tagged '" + tagText(it->second.tag) + "'";
}

void requireNoPoolLeft() {
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.lock);
  if (p.blocks.empty()) return;
  const Block& b = p.blocks.begin()->second;
  // Only the block with the lowest address is described, along with the total count.
  fault("%zu pool block(s) not freed at tear-down, the first tagged '%s' of %zu bytes", p.blocks.size(),
        tagText(b.tag).c_str(), b.size);
}

}  // namespace model

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag) {
  KIRQL irql = model::thisThread().irql;
  // Paged pool faults above APC_LEVEL; any pool faults above DISPATCH_LEVEL.
  if (pagedType(type) && irql > APC_LEVEL) model::fault("paged pool allocated at IRQL %u", irql);
  if (irql > DISPATCH_LEVEL) model::fault("pool allocated at IRQL %u", irql);
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.lock);
  // Skipped successes are used up before any injected failure, and once both counters reach zero
  // every allocation succeeds.
  if (p.skip > 0) {
    --p.skip;
  } else if (p.fail > 0) {
    --p.fail;
    return nullptr;
  }
  // A zero size still allocates one byte so each block has its own address. The memset with size
  // zero then writes nothing.
  void* block = std::malloc(size > 0 ? size : 1);
  if (block == nullptr) return nullptr;
  std::memset(block, 0xCD, size);
  p.blocks[block] = Block{size, tag, type};
  return block;
}

PVOID ExAllocatePool(POOL_TYPE type, SIZE_T size) { return ExAllocatePoolWithTag(type, size, 0x656e6f4e /*"None"*/); }

void ExFreePool(PVOID block) { freeBlock(block, false, 0); }

void ExFreePoolWithTag(PVOID block, ULONG tag) { freeBlock(block, true, tag); }

namespace kmodel {

void failPoolAllocations(int skip, int count) {
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.lock);
  p.skip = skip;
  p.fail = count;
}

size_t outstandingPoolAllocations() {
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.lock);
  return p.blocks.size();
}

}  // namespace kmodel
