// SearchPathA: a file along the standard search path (the program's
// directory, the current directory, then PATH), or along the given one.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "win32.h"

namespace {

// A given path is split on ';' and used alone; otherwise the program's directory, the current
// directory and PATH split on ':' follow in that order. Empty entries are skipped, so "a;;b"
// yields two directories.
std::vector<std::string> searchDirectories(LPCSTR path) {
  std::vector<std::string> directories;
  auto addList = [&](const std::string& list, char separator) {
    size_t start = 0;
    for (;;) {
      size_t end = list.find(separator, start);
      std::string d = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!d.empty()) directories.push_back(d);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  };
  if (path != nullptr) {
    addList(path, ';');
    return directories;
  }
  char exe[PATH_MAX];
  // readlink does not terminate its result, hence the byte kept free for the terminator.
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = '\0';
    std::string program = exe;
    directories.push_back(program.substr(0, program.rfind('/')));
  }
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) != nullptr) directories.push_back(cwd);
  if (const char* env = std::getenv("PATH")) addList(env, ':');
  return directories;
}

bool isRegularFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

DWORD SearchPathA(LPCSTR path, LPCSTR fileName, LPCSTR extension, DWORD bufferLength, LPSTR buffer, LPSTR* filePart) {
  if (fileName == nullptr || fileName[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string name = fileName;
  // The extension is added only to a name without one.
  if (extension != nullptr && name.find('.', name.rfind('/') == std::string::npos ? 0 : name.rfind('/')) == std::string::npos) {
    name += extension;
  }
  std::string found;
  // An absolute name is checked alone; a relative one, slashes included, is tried under each
  // directory in turn, and the first regular file wins.
  if (name[0] == '/') {
    if (isRegularFile(name)) found = name;
  } else {
    for (const std::string& d : searchDirectories(path)) {
      std::string candidate = d + "/" + name;
      if (isRegularFile(candidate)) {
        found = candidate;
        break;
      }
    }
  }
  if (found.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  // Too small a buffer gets the needed size including the terminator and nothing written; success
  // returns the length without it. Example: for "/usr/bin/x", bufferLength 10 returns 11, while 11
  // copies it, returns 10 and points *filePart at "x".
  if (found.size() + 1 > bufferLength || buffer == nullptr) return (DWORD)(found.size() + 1);
  std::memcpy(buffer, found.c_str(), found.size() + 1);
  if (filePart != nullptr) *filePart = buffer + found.rfind('/') + 1;
  return (DWORD)found.size();
}
