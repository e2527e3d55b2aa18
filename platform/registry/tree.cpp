/*
 * Holds and edits the tree in memory: roots, then keys nested by name, each with an ordered list
 * of values and an index from folded name to list position. findKey splits a path, checks the root
 * and Windows' limits, and walks or builds the chain of keys. setValue, findValue and removeValue
 * keep values and valueIndex in step. Lookups compare names after fold, while stored names keep
 * the spelling they were first given.
 */
#include "tree.h"

#include <cctype>

namespace model {
namespace registry {

const char* const rootNames[5] = {"HKEY_LOCAL_MACHINE", "HKEY_USERS", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT",
                                  "HKEY_CURRENT_CONFIG"};

// Folds byte by byte with std::tolower, cast to unsigned char so bytes above 127 stay in range; in
// the C locale only ASCII letters change.
std::string fold(const std::string& s) {
  std::string out = s;
  for (auto& c : out) c = (char)std::tolower((unsigned char)c);
  return out;
}

bool isRootName(const std::string& name) {
  for (const char* r : rootNames) {
    if (fold(r) == fold(name)) return true;
  }
  return false;
}

std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

Key* findKey(Tree& tree, const std::string& path, bool create, bool* created) {
  std::vector<std::string> parts = splitPath(path);
  if (created != nullptr) *created = false;
  // parts.size() - 1 counts the levels below the root, so the root plus 512 names passes and 513
  // fail; parts is non-empty by then, so the subtraction cannot wrap.
  if (parts.empty() || !isRootName(parts[0]) || parts.size() - 1 > maxKeyDepth) return nullptr;
  for (size_t i = 1; i < parts.size(); ++i) {
    // Only names below the root are length-checked.
    if (parts[i].size() > maxKeyNameLength) return nullptr;
  }
  // The root is made on its first reference and takes its canonical spelling from rootNames,
  // whatever case the path used.
  std::unique_ptr<Key>& root = tree[fold(parts[0])];
  if (!root) {
    root.reset(new Key);
    for (const char* r : rootNames) {
      if (fold(r) == fold(parts[0])) root->name = r;
    }
  }
  Key* key = root.get();
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string folded = fold(parts[i]);
    auto found = key->children.find(folded);
    if (found == key->children.end()) {
      if (!create) return nullptr;
      std::unique_ptr<Key>& child = key->children[folded];
      child.reset(new Key);
      // A new key keeps the spelling of the path that created it; later paths find it in any case.
      child->name = parts[i];
      // Only a new last component sets *created; new intermediate keys alone leave it false.
      if (created != nullptr && i + 1 == parts.size()) *created = true;
      key = child.get();
    } else {
      key = found->second.get();
    }
  }
  return key;
}

NamedValue* findValue(Key* key, const std::string& name) {
  auto found = key->valueIndex.find(fold(name));
  return found == key->valueIndex.end() ? nullptr : &key->values[found->second];
}

void setValue(Key* key, const std::string& name, const Value& value) {
  NamedValue* existing = findValue(key, name);
  if (existing != nullptr) {
    existing->value = value;
    return;
  }
  // The index is written before push_back, so it records the new element's position, the current
  // size.
  key->valueIndex[fold(name)] = key->values.size();
  key->values.push_back({name, value});
}

bool removeValue(Key* key, const std::string& name) {
  auto found = key->valueIndex.find(fold(name));
  if (found == key->valueIndex.end()) return false;
  size_t position = found->second;
  key->values.erase(key->values.begin() + (long)position);
  key->valueIndex.erase(found);
  // Erasing shifts later values down by one, so their positions drop too: removing b from a, b, c
  // moves c from 2 to 1.
  for (auto& entry : key->valueIndex) {
    if (entry.second > position) --entry.second;
  }
  return true;
}

}  // namespace registry
}  // namespace model
