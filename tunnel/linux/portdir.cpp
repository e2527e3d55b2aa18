#include "portdir.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string chosenDirectory;
bool driverDebug = false;

bool makeDirectory(const std::string& path, std::string* error) {
  if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
    struct stat s;
    if (stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode)) return true;
    *error = path + " is not a directory";
    return false;
  }
  *error = "cannot create " + path + ": " + strerror(errno);
  return false;
}

}  // namespace

bool takeLinuxOptions(int* argc, char** argv, std::string* error) {
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    if (strcmp(argv[i], "--port-dir") == 0) {
      if (i + 1 >= *argc || argv[i + 1][0] == '\0') {
        *error = "--port-dir needs a directory";
        return false;
      }
      chosenDirectory = argv[++i];
    } else if (strncmp(argv[i], "--port-dir=", 11) == 0 && argv[i][11] != '\0') {
      chosenDirectory = argv[i] + 11;
    } else if (strcmp(argv[i], "--driver-debug") == 0) {
      driverDebug = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argv[kept] = nullptr;
  *argc = kept;
  return true;
}

std::string portDirectory(std::string* error) {
  if (!chosenDirectory.empty()) return makeDirectory(chosenDirectory, error) ? chosenDirectory : std::string();
  std::string base;
  if (geteuid() == 0) {
    base = "/run";
  } else {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] == '\0') {
      *error = "XDG_RUNTIME_DIR is not set: give the ports' directory with --port-dir";
      return std::string();
    }
    base = runtime;
  }
  std::string path = base + "/quenmar";
  return makeDirectory(path, error) ? path : std::string();
}

bool driverDebugWanted() { return driverDebug; }
