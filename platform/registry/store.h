// The registry store shared by the Win32 registry functions and the kernel's
// registry routines: one tree of keys and values, persisted as the text
// regedit exports (text.h) at the path in QUENMAR_REGISTRY, by default
// ~/.local/state/quenmar/registry.reg.
//
// Every change re-reads the file under an exclusive file lock, applies
// itself and replaces the file atomically (temporary file, flush, rename),
// so that writers in several processes lose nothing and a crash never leaves
// half a file. A line that cannot be read is skipped, with a warning on
// standard error naming the file and the line, and costs no other key; a
// file that is no registry file at all reads as an empty store. Either way
// the file is kept aside as <path>.damaged before the next write replaces it.
// A change that cannot be written is not seen by later reads.
//
// Key paths are full, backslash-separated and start with a root
// ("HKEY_LOCAL_MACHINE\System\..."); names compare without regard to case.
// String data is kept as Windows keeps it: UTF-16LE bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace model {
namespace registry {

struct Value {
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

enum class Result { Ok, NotFound, Failed };

std::string storePath();
// Why the last change since the previous call could not be stored (empty
// when every one was), and forgets it.
std::string takeWriteFailure();

bool keyExists(const std::string& key);
// Creates the key and any missing ancestors; *created tells whether the key
// itself is new.
Result createKey(const std::string& key, bool* created);
Result readValue(const std::string& key, const std::string& name, Value* value);
// The key must exist.
Result writeValue(const std::string& key, const std::string& name, const Value& value);
Result deleteValue(const std::string& key, const std::string& name);
// Only a key without subkeys can be deleted.
Result deleteKey(const std::string& key);

// The root names the store knows.
bool isRootName(const std::string& name);

}  // namespace registry
}  // namespace model
