// The registry store's tree in memory: roots, keys and their values, with
// names compared without regard to case, and the limits Windows sets.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store.h"

namespace model {
namespace registry {

// Windows' limits: a key path at most 512 levels below its root, a key name
// at most 255 characters. They also bound what one line of a store can make.
constexpr size_t maxKeyDepth = 512;
constexpr size_t maxKeyNameLength = 255;

struct NamedValue {
  std::string name;
  Value value;
};

struct Key {
  std::string name;
  std::map<std::string, std::unique_ptr<Key>> children;  // by folded name
  std::vector<NamedValue> values;                        // in the order written
  std::map<std::string, size_t> valueIndex;              // folded name -> position in values
};

typedef std::map<std::string, std::unique_ptr<Key>> Tree;  // roots by folded name

extern const char* const rootNames[5];

std::string fold(const std::string& s);

// The components of a backslash-separated path; empty components are dropped.
std::vector<std::string> splitPath(const std::string& path);

// The key at path (its first component a root name). With `create`, missing
// keys are made on the way and *created tells whether the last one is new.
// None when the path names no root, is deeper than maxKeyDepth or has a
// name longer than maxKeyNameLength, or (without create) a key is missing.
Key* findKey(Tree& tree, const std::string& path, bool create, bool* created);

NamedValue* findValue(Key* key, const std::string& name);
// Sets the named value, adding it at the end when the key has none of that name.
void setValue(Key* key, const std::string& name, const Value& value);
// false when there is no value of that name.
bool removeValue(Key* key, const std::string& name);

}  // namespace registry
}  // namespace model
