#include "store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "core/fault.h"

namespace model {
namespace registry {

namespace {

const char* const roots[] = {"HKEY_LOCAL_MACHINE", "HKEY_USERS", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT",
                             "HKEY_CURRENT_CONFIG"};

std::string fold(const std::string& s) {
  std::string out = s;
  for (auto& c : out) c = (char)std::tolower((unsigned char)c);
  return out;
}

struct NamedValue {
  std::string name;
  Value value;
};

struct Key {
  std::string name;
  std::map<std::string, std::unique_ptr<Key>> children;  // by folded name
  std::vector<NamedValue> values;                        // in the order written
};

typedef std::map<std::string, std::unique_ptr<Key>> Tree;  // roots by folded name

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
  if (parts.empty() || !isRootName(parts[0])) return nullptr;
  std::unique_ptr<Key>& root = tree[fold(parts[0])];
  if (!root) {
    root.reset(new Key);
    for (const char* r : roots) {
      if (fold(r) == fold(parts[0])) root->name = r;
    }
  }
  Key* key = root.get();
  if (created != nullptr) *created = false;
  for (size_t i = 1; i < parts.size(); ++i) {
    std::unique_ptr<Key>& child = key->children[fold(parts[i])];
    if (!child) {
      if (!create) {
        key->children.erase(fold(parts[i]));
        return nullptr;
      }
      child.reset(new Key);
      child->name = parts[i];
      if (created != nullptr && i + 1 == parts.size()) *created = true;
    }
    key = child.get();
  }
  return key;
}

NamedValue* findValue(Key* key, const std::string& name) {
  std::string folded = fold(name);
  for (auto& v : key->values) {
    if (fold(v.name) == folded) return &v;
  }
  return nullptr;
}

// --- REGEDIT4 text ---------------------------------------------------------

std::string quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// String data that regedit can show as "text": UTF-16 units 1..255 other
// than line breaks, and exactly one terminating NUL.
bool asQuotedText(const Value& value, std::string* text) {
  if (value.type != 1 /*REG_SZ*/ || value.data.size() < 2 || value.data.size() % 2 != 0) return false;
  size_t units = value.data.size() / 2;
  text->clear();
  for (size_t i = 0; i < units; ++i) {
    unsigned unit = value.data[2 * i] | (value.data[2 * i + 1] << 8);
    bool last = i + 1 == units;
    if (last) return unit == 0;
    if (unit == 0 || unit > 255 || unit == '\r' || unit == '\n') return false;
    text->push_back((char)unit);
  }
  return false;
}

std::string hexBytes(const std::vector<uint8_t>& data) {
  std::string out;
  char byte[4];
  for (size_t i = 0; i < data.size(); ++i) {
    std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : ",%02x", data[i]);
    out += byte;
  }
  return out;
}

void writeKey(std::ostringstream& out, const Key& key, const std::string& path) {
  out << "[" << path << "]\n";
  for (const auto& v : key.values) {
    out << (v.name.empty() ? std::string("@") : quote(v.name)) << "=";
    std::string text;
    if (asQuotedText(v.value, &text)) {
      out << quote(text);
    } else if (v.value.type == 4 /*REG_DWORD*/ && v.value.data.size() == 4) {
      char dword[16];
      uint32_t d = v.value.data[0] | (v.value.data[1] << 8) | (v.value.data[2] << 16) | ((uint32_t)v.value.data[3] << 24);
      std::snprintf(dword, sizeof dword, "dword:%08x", d);
      out << dword;
    } else if (v.value.type == 3 /*REG_BINARY*/) {
      out << "hex:" << hexBytes(v.value.data);
    } else {
      char type[16];
      std::snprintf(type, sizeof type, "hex(%x):", v.value.type);
      out << type << hexBytes(v.value.data);
    }
    out << "\n";
  }
  out << "\n";
  for (const auto& child : key.children) writeKey(out, *child.second, path + "\\" + child.second->name);
}

std::string serialize(const Tree& tree) {
  std::ostringstream out;
  out << "REGEDIT4\n\n";
  for (const auto& root : tree) {
    for (const auto& child : root.second->children) {
      writeKey(out, *child.second, root.second->name + "\\" + child.second->name);
    }
  }
  return out.str();
}

struct ParseError {
  size_t line;
  std::string reason;
};

// Reads a quoted string from text at *pos (at the opening quote).
bool readQuoted(const std::string& text, size_t* pos, std::string* out) {
  if (*pos >= text.size() || text[*pos] != '"') return false;
  out->clear();
  for (size_t i = *pos + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      out->push_back(text[++i]);
    } else if (c == '"') {
      *pos = i + 1;
      return true;
    } else {
      out->push_back(c);
    }
  }
  return false;
}

bool readHex(const std::string& text, std::vector<uint8_t>* data) {
  data->clear();
  std::string digits;
  for (char c : text) {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!digits.empty()) {
        if (digits.size() > 2) return false;
        data->push_back((uint8_t)std::strtoul(digits.c_str(), nullptr, 16));
        digits.clear();
      }
    } else if (std::isxdigit((unsigned char)c)) {
      digits.push_back(c);
    } else {
      return false;
    }
  }
  if (!digits.empty()) {
    if (digits.size() > 2) return false;
    data->push_back((uint8_t)std::strtoul(digits.c_str(), nullptr, 16));
  }
  return true;
}

std::vector<uint8_t> utf16Of(const std::string& latin1) {
  std::vector<uint8_t> data;
  for (unsigned char c : latin1) {
    data.push_back(c);
    data.push_back(0);
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

bool parse(const std::string& text, Tree* tree, ParseError* error) {
  std::vector<std::string> lines;
  {
    std::string line;
    for (char c : text) {
      if (c == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        line.clear();
      } else {
        line.push_back(c);
      }
    }
    if (!line.empty()) lines.push_back(line);
  }
  if (lines.empty() || lines[0] != "REGEDIT4") {
    *error = {1, "it does not start with REGEDIT4"};
    return false;
  }
  Key* key = nullptr;
  for (size_t n = 1; n < lines.size(); ++n) {
    std::string line = lines[n];
    size_t lineNumber = n + 1;
    // A value's hex data may continue on following lines after a backslash.
    while (!line.empty() && line.back() == '\\' && line.find('=') != std::string::npos && n + 1 < lines.size()) {
      line.pop_back();
      std::string next = lines[++n];
      next.erase(0, next.find_first_not_of(" \t"));
      line += next;
    }
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      if (line.back() != ']') {
        *error = {lineNumber, "a key line does not end with ]"};
        return false;
      }
      std::string path = line.substr(1, line.size() - 2);
      if (!path.empty() && path[0] == '-') {
        *error = {lineNumber, "key deletions are not accepted in the store"};
        return false;
      }
      key = findKey(*tree, path, true, nullptr);
      if (key == nullptr) {
        *error = {lineNumber, "the key does not start with a known root"};
        return false;
      }
      continue;
    }
    if (key == nullptr) {
      *error = {lineNumber, "a value comes before any key"};
      return false;
    }
    std::string name;
    size_t pos = 0;
    if (line[0] == '@') {
      pos = 1;
    } else if (!readQuoted(line, &pos, &name)) {
      *error = {lineNumber, "a value name is not quoted"};
      return false;
    }
    if (pos >= line.size() || line[pos] != '=') {
      *error = {lineNumber, "a value has no ="};
      return false;
    }
    ++pos;
    std::string rest = line.substr(pos);
    Value value;
    if (!rest.empty() && rest[0] == '"') {
      std::string data;
      size_t at = 0;
      if (!readQuoted(rest, &at, &data) || at != rest.size()) {
        *error = {lineNumber, "a string value is not closed"};
        return false;
      }
      value.type = 1;
      value.data = utf16Of(data);
    } else if (rest.compare(0, 6, "dword:") == 0) {
      std::string digits = rest.substr(6);
      if (digits.size() != 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        *error = {lineNumber, "a dword value is not 8 hexadecimal digits"};
        return false;
      }
      uint32_t d = (uint32_t)std::strtoul(digits.c_str(), nullptr, 16);
      value.type = 4;
      value.data = {(uint8_t)d, (uint8_t)(d >> 8), (uint8_t)(d >> 16), (uint8_t)(d >> 24)};
    } else if (rest.compare(0, 4, "hex:") == 0 || rest.compare(0, 4, "hex(") == 0) {
      size_t colon = rest.find(':');
      value.type = 3;
      if (rest[3] == '(') {
        size_t close = rest.find(')');
        if (close == std::string::npos || close + 1 != colon) {
          *error = {lineNumber, "a hex(type) value is malformed"};
          return false;
        }
        value.type = (uint32_t)std::strtoul(rest.substr(4, close - 4).c_str(), nullptr, 16);
      }
      if (!readHex(rest.substr(colon + 1), &value.data)) {
        *error = {lineNumber, "hex data is malformed"};
        return false;
      }
    } else {
      *error = {lineNumber, "a value has data of an unknown form"};
      return false;
    }
    NamedValue* existing = findValue(key, name);
    if (existing != nullptr) {
      existing->value = value;
    } else {
      key->values.push_back({name, value});
    }
  }
  return true;
}

// --- the file ----------------------------------------------------------------

std::mutex storeLock;  // serialises the threads of this process

struct Cached {
  bool valid = false;
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified = {0, 0};
  off_t size = 0;
  std::string path;
  Tree tree;
};
Cached& cache() {
  static auto* c = new Cached;
  return *c;
}

std::string defaultPath() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] != '\0') {
    return std::string(state) + "/quenmar/registry.reg";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return std::string(home) + "/.local/state/quenmar/registry.reg";
  }
  return "/tmp/quenmar-registry-" + std::to_string(getuid()) + ".reg";
}

void makeParentDirectories(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0755);
  }
}

// The cross-process lock: a lock file beside the store.
struct FileLock {
  int fd = -1;
  FileLock(const std::string& path, bool exclusive) {
    makeParentDirectories(path);
    fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    if (fd >= 0) ::close(fd);
  }
};

bool readWholeFile(const std::string& path, std::string* text, struct stat* info) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  if (::fstat(fd, info) != 0) {
    ::close(fd);
    return false;
  }
  text->clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text->append(buffer, (size_t)n);
  }
  ::close(fd);
  return true;
}

// Brings the cache up to date with the file (under the file lock).
// *damaged tells that the file exists but could not be parsed.
Tree& loadTree(const std::string& path, bool* damaged) {
  Cached& c = cache();
  *damaged = false;
  struct stat info;
  bool exists = ::stat(path.c_str(), &info) == 0;
  if (c.valid && c.path == path && exists && info.st_dev == c.device && info.st_ino == c.inode &&
      info.st_size == c.size && info.st_mtim.tv_sec == c.modified.tv_sec &&
      info.st_mtim.tv_nsec == c.modified.tv_nsec) {
    return c.tree;
  }
  c.tree.clear();
  c.valid = false;
  c.path = path;
  std::string text;
  if (!exists || !readWholeFile(path, &text, &info)) return c.tree;
  ParseError error;
  if (!parse(text, &c.tree, &error)) {
    c.tree.clear();
    *damaged = true;
    static std::string warnedFor;
    std::string identity = path + ":" + std::to_string(info.st_ino) + ":" + std::to_string(info.st_mtim.tv_nsec);
    if (warnedFor != identity) {
      warnedFor = identity;
      warn("registry: %s cannot be read (line %zu: %s); it reads as an empty registry", path.c_str(), error.line,
           error.reason.c_str());
    }
    return c.tree;
  }
  c.valid = true;
  c.device = info.st_dev;
  c.inode = info.st_ino;
  c.size = info.st_size;
  c.modified = info.st_mtim;
  return c.tree;
}

bool writeTree(const std::string& path, const Tree& tree, bool replacingDamaged) {
  if (replacingDamaged) {
    std::string aside = path + ".damaged";
    if (::rename(path.c_str(), aside.c_str()) == 0) {
      warn("registry: the damaged %s was kept as %s", path.c_str(), aside.c_str());
    }
  }
  std::string text = serialize(tree);
  std::string temporary = path + ".tmp." + std::to_string(getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += (size_t)n;
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  std::string directory = path.substr(0, path.rfind('/'));
  if (!directory.empty()) {
    int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  cache().valid = false;
  return true;
}

// Runs a change on a fresh copy of the tree and writes it back when it
// reports a change.
template <class Change>
Result modify(Change change) {
  std::lock_guard<std::mutex> guard(storeLock);
  std::string path = storePath();
  FileLock lock(path, true);
  if (lock.fd < 0) return Result::Failed;
  bool damaged;
  Tree& tree = loadTree(path, &damaged);
  bool changed = false;
  Result result = change(tree, &changed);
  if (changed && !writeTree(path, tree, damaged)) return Result::Failed;
  return result;
}

template <class Reader>
Result read(Reader reader) {
  std::lock_guard<std::mutex> guard(storeLock);
  std::string path = storePath();
  FileLock lock(path, false);
  bool damaged;
  Tree& tree = loadTree(path, &damaged);
  return reader(tree);
}

}  // namespace

bool isRootName(const std::string& name) {
  for (const char* r : roots) {
    if (fold(r) == fold(name)) return true;
  }
  return false;
}

std::string storePath() {
  const char* path = std::getenv("QUENMAR_REGISTRY");
  return path != nullptr && path[0] != '\0' ? path : defaultPath();
}

bool keyExists(const std::string& key) {
  return read([&](Tree& tree) { return findKey(tree, key, false, nullptr) ? Result::Ok : Result::NotFound; }) ==
         Result::Ok;
}

Result createKey(const std::string& key, bool* created) {
  return modify([&](Tree& tree, bool* changed) {
    bool isNew = false;
    if (findKey(tree, key, true, &isNew) == nullptr) return Result::Failed;
    if (created != nullptr) *created = isNew;
    *changed = isNew;
    return Result::Ok;
  });
}

Result readValue(const std::string& key, const std::string& name, Value* value) {
  return read([&](Tree& tree) {
    Key* k = findKey(tree, key, false, nullptr);
    NamedValue* v = k != nullptr ? findValue(k, name) : nullptr;
    if (v == nullptr) return Result::NotFound;
    *value = v->value;
    return Result::Ok;
  });
}

Result writeValue(const std::string& key, const std::string& name, const Value& value) {
  return modify([&](Tree& tree, bool* changed) {
    Key* k = findKey(tree, key, false, nullptr);
    if (k == nullptr) return Result::NotFound;
    NamedValue* v = findValue(k, name);
    if (v != nullptr) {
      v->value = value;
    } else {
      k->values.push_back({name, value});
    }
    *changed = true;
    return Result::Ok;
  });
}

Result deleteValue(const std::string& key, const std::string& name) {
  return modify([&](Tree& tree, bool* changed) {
    Key* k = findKey(tree, key, false, nullptr);
    if (k == nullptr) return Result::NotFound;
    std::string folded = fold(name);
    auto it = std::find_if(k->values.begin(), k->values.end(), [&](const NamedValue& v) { return fold(v.name) == folded; });
    if (it == k->values.end()) return Result::NotFound;
    k->values.erase(it);
    *changed = true;
    return Result::Ok;
  });
}

Result deleteKey(const std::string& key) {
  return modify([&](Tree& tree, bool* changed) {
    std::vector<std::string> parts = splitPath(key);
    if (parts.size() < 2) return Result::Failed;
    std::string parentPath;
    for (size_t i = 0; i + 1 < parts.size(); ++i) parentPath += (i ? "\\" : "") + parts[i];
    Key* parent = findKey(tree, parentPath, false, nullptr);
    if (parent == nullptr) return Result::NotFound;
    auto it = parent->children.find(fold(parts.back()));
    if (it == parent->children.end()) return Result::NotFound;
    if (!it->second->children.empty()) return Result::Failed;
    parent->children.erase(it);
    *changed = true;
    return Result::Ok;
  });
}

}  // namespace registry
}  // namespace model
