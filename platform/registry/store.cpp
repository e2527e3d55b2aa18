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
#include <mutex>

#include "core/fault.h"
#include "text.h"
#include "tree.h"

namespace model {
namespace registry {

namespace {

// --- the file ----------------------------------------------------------------

std::mutex storeLock;  // serialises the threads of this process

struct Cached {
  bool valid = false;
  bool damaged = false;  // the file held lines that could not be read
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

bool namedByEnvironment() {
  const char* path = std::getenv("QUENMAR_REGISTRY");
  return path != nullptr && path[0] != '\0';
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

// Why the last change could not be stored; empty when it was.
std::string& lastWriteFailure() {
  static auto* f = new std::string;
  return *f;
}

void makeParentDirectories(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
}

// The store holds passwords that anyone who reads them can decode: every
// file of it is its owner's alone (0600, or the store's own mode where that
// is stricter). A file that root makes in a directory of another user's (an
// administrator setting up a service's store) is that user's, so that the
// service still reads and locks it.
int createPrivately(const std::string& path, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return fd;
  struct stat directory;
  std::string parent = path.substr(0, path.rfind('/'));
  if (::geteuid() == 0 && !parent.empty() && ::stat(parent.c_str(), &directory) == 0 && directory.st_uid != 0) {
    struct stat file;
    if (::fstat(fd, &file) == 0 && file.st_uid != directory.st_uid) {
      if (::fchown(fd, directory.st_uid, directory.st_gid) != 0) {
        // Kept root's: the service will say it cannot read its settings.
      }
    }
  }
  return fd;
}

// The mode for a new copy of the store: 0600, or stricter when it was.
mode_t privateModeFor(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return 0600;
  return info.st_mode & 0600;
}

// The cross-process lock: a lock file beside the store. Its descriptor is
// kept open between operations (they are serialised by storeLock), so that
// an operation costs a lock, a stat and an unlock; a lock file removed
// meanwhile (its directory too, as a test's temporary store is) is opened
// afresh, directories made as needed. A forked child opens its own: a lock
// belongs to the open file, which fork shares.
struct LockFile {
  std::string path;
  int fd = -1;
  pid_t owner = 0;
};
LockFile& lockFile() {
  static auto* l = new LockFile;
  return *l;
}

int lockFileFor(const std::string& store) {
  LockFile& l = lockFile();
  std::string path = store + ".lock";
  if (l.fd >= 0) {
    struct stat info;
    if (l.path == path && l.owner == ::getpid() && ::fstat(l.fd, &info) == 0 && info.st_nlink > 0) return l.fd;
    ::close(l.fd);
    l.fd = -1;
  }
  // The default store's folders are made as needed; a store named by
  // $QUENMAR_REGISTRY must be in a folder that exists, so that a mistyped
  // path is an error rather than a new folder.
  if (!namedByEnvironment()) makeParentDirectories(store);
  l.fd = createPrivately(path, O_RDWR, 0600);
  l.path = path;
  l.owner = ::getpid();
  return l.fd;
}

struct FileLock {
  int fd = -1;
  FileLock(const std::string& path, bool exclusive) {
    fd = lockFileFor(path);
    if (fd >= 0) {
      while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    if (fd >= 0) ::flock(fd, LOCK_UN);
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

// Warns once about each version of a file.
void warnOnce(const std::string& path, const struct stat& info, const std::vector<LineProblem>& problems,
              bool unreadable) {
  static std::string warnedFor;
  std::string identity = path + ":" + std::to_string(info.st_ino) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
                         std::to_string(info.st_mtim.tv_nsec) + ":" + std::to_string(info.st_size);
  if (warnedFor == identity) return;
  warnedFor = identity;
  if (unreadable) {
    warn("registry: %s is no registry file (it starts with neither REGEDIT4 nor Windows Registry Editor Version "
         "5.00); it reads as an empty registry", path.c_str());
    return;
  }
  const size_t shown = 5;
  for (size_t i = 0; i < problems.size() && i < shown; ++i) {
    warn("registry: %s line %zu: %s; the line is skipped", path.c_str(), problems[i].line, problems[i].reason.c_str());
  }
  if (problems.size() > shown) warn("registry: %s: %zu more lines skipped", path.c_str(), problems.size() - shown);
}

// Brings the cache up to date with the file (under the file lock).
// *damaged tells that the file exists but could not be read whole: the
// next write keeps it aside first.
Tree& loadTree(const std::string& path, bool* damaged) {
  Cached& c = cache();
  struct stat info;
  bool exists = ::stat(path.c_str(), &info) == 0;
  if (c.valid && c.path == path && exists && info.st_dev == c.device && info.st_ino == c.inode &&
      info.st_size == c.size && info.st_mtim.tv_sec == c.modified.tv_sec &&
      info.st_mtim.tv_nsec == c.modified.tv_nsec) {
    *damaged = c.damaged;
    return c.tree;
  }
  c.tree.clear();
  c.valid = false;
  c.damaged = false;
  c.path = path;
  *damaged = false;
  std::string text;
  if (!exists || !readWholeFile(path, &text, &info)) return c.tree;
  std::vector<LineProblem> problems;
  bool readable = parseStore(text, &c.tree, &problems);
  if (!readable) c.tree.clear();
  if (!readable || !problems.empty()) {
    warnOnce(path, info, problems, !readable);
    c.damaged = true;
  }
  *damaged = c.damaged;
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
  std::string text = serializeStore(tree);
  std::string temporary = path + ".tmp." + std::to_string(getpid());
  mode_t mode = privateModeFor(path);
  int fd = createPrivately(temporary, O_WRONLY | O_TRUNC, mode);
  if (fd < 0) return false;
  ::fchmod(fd, mode);  // whatever the umask took away, nothing is added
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
  if (lock.fd < 0) {
    lastWriteFailure() = "cannot open " + path + ".lock: " + std::strerror(errno);
    return Result::Failed;
  }
  bool damaged;
  Tree& tree = loadTree(path, &damaged);
  bool changed = false;
  Result result = change(tree, &changed);
  if (changed && !writeTree(path, tree, damaged)) {
    lastWriteFailure() = "cannot write " + path + ": " + std::strerror(errno);
    // The change lives only in the cache: drop it, so that no later read
    // sees what was never stored.
    cache().valid = false;
    return Result::Failed;
  }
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

std::string takeWriteFailure() {
  std::lock_guard<std::mutex> guard(storeLock);
  std::string failure = lastWriteFailure();
  lastWriteFailure().clear();
  return failure;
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
    setValue(k, name, value);
    *changed = true;
    return Result::Ok;
  });
}

Result deleteValue(const std::string& key, const std::string& name) {
  return modify([&](Tree& tree, bool* changed) {
    Key* k = findKey(tree, key, false, nullptr);
    if (k == nullptr) return Result::NotFound;
    if (!removeValue(k, name)) return Result::NotFound;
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
