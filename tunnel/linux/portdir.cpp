/*
 * Reads the Linux port options into file-scope state, picks and vets the directory the ports are
 * presented in, gives a port's path its owner, group and mode, and takes a per-path lock against a
 * second copy. takeLinuxOptions has to run first: it seeds the group with dialout's and fills the
 * state that portDirectory, applyPortAccess and driverDebugWanted later read. The directory is
 * accepted only if it is a real directory owned by this user or root and not writable by group or
 * others. The lock's descriptor stays open until the process ends.
 */
#include "portdir.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Empty means no --port-dir was given, and portDirectory falls back to the environment.
std::string chosenDirectory;
bool driverDebug = false;
// Only --port-group sets groupGiven, so the seeded dialout group can be told apart from one the
// user asked for.
PortAccess rights;
int lockDescriptor = -1;  // held for the life of the process

// Keeps the permission and special bits, e.g. a directory's st_mode 040755 gives "0755".
std::string octal(mode_t mode) {
  char text[8];
  snprintf(text, sizeof text, "%04o", (unsigned)(mode & 07777));
  return text;
}

// The directory must be the service's own (or root's) and written by
// nobody else, and be no symbolic link: whoever could change it could point
// the port's path at a pty of their own, or plant the path where it would
// overwrite another file.
bool safeDirectory(const std::string& path, std::string* error) {
  // lstat, not stat, so a symbolic link is seen as itself rather than followed to its target.
  struct stat s;
  if (lstat(path.c_str(), &s) != 0) {
    *error = "cannot use " + path + ": " + strerror(errno);
    return false;
  }
  if (S_ISLNK(s.st_mode)) {
    *error = path + " is a symbolic link: the ports need a directory of their own";
    return false;
  }
  if (!S_ISDIR(s.st_mode)) {
    *error = path + " is not a directory";
    return false;
  }
  if (s.st_uid != geteuid() && s.st_uid != 0) {
    *error = path + " belongs to another user (uid " + std::to_string(s.st_uid) +
             "): the ports need a directory that only this service's user (or root) controls";
    return false;
  }
  if ((s.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *error = path + " can be written by others (mode " + octal(s.st_mode) +
             "): the ports need a directory that only this service's user controls";
    return false;
  }
  return true;
}

// An existing directory (EEXIST) is accepted, but it then faces the same checks as a new one.
bool makeDirectory(const std::string& path, std::string* error) {
  if (mkdir(path.c_str(), 0755) == 0) {
    chmod(path.c_str(), 0755);  // whatever the umask
  } else if (errno != EEXIST) {
    *error = "cannot create " + path + ": " + strerror(errno);
    return false;
  }
  return safeDirectory(path, error);
}

// Looks the name up first and then reads it as a decimal uid, so "1000" works even without a
// passwd entry; an empty name or one like "12ab" is refused.
bool userNamed(const char* name, uid_t* uid) {
  if (struct passwd* p = getpwnam(name)) {
    *uid = p->pw_uid;
    return true;
  }
  char* end = nullptr;
  unsigned long n = strtoul(name, &end, 10);
  if (name[0] == '\0' || *end != '\0') return false;
  *uid = (uid_t)n;
  return true;
}

// Same rule as userNamed, for groups.
bool groupNamed(const char* name, gid_t* gid) {
  if (struct group* g = getgrnam(name)) {
    *gid = g->gr_gid;
    return true;
  }
  char* end = nullptr;
  unsigned long n = strtoul(name, &end, 10);
  if (name[0] == '\0' || *end != '\0') return false;
  *gid = (gid_t)n;
  return true;
}

}  // namespace

namespace {

// The order must match PortOptionIndex, since takePortOption is handed the position in this array.
const commandline::Option portOptions[] = {
    {"port-dir", true}, {"port-owner", true}, {"port-group", true}, {"port-mode", true}, {"driver-debug", false},
};
enum PortOptionIndex { portDirOption, portOwnerOption, portGroupOption, portModeOption, driverDebugOption };

bool takePortOption(void*, int index, const char* v, std::string* problem) {
  switch (index) {
    case portDirOption:
      chosenDirectory = v;
      return true;
    case portOwnerOption:
      if (userNamed(v, &rights.owner)) return true;
      *problem = std::string("--port-owner: no user ") + v;
      return false;
    case portGroupOption:
      if (!groupNamed(v, &rights.group)) {
        *problem = std::string("--port-group: no group ") + v;
        return false;
      }
      rights.groupGiven = true;
      return true;
    case portModeOption: {
      char* end = nullptr;
      // Parsed in base 8: "0640" is accepted, while "0460" is refused because 0460 & 0600 is 0400,
      // and an empty value gives 0 and is refused too.
      unsigned long mode = strtoul(v, &end, 8);
      if (*end != '\0' || mode > 0777 || (mode & 0600) != 0600) {
        *problem = std::string("--port-mode: ") + v + " is not an octal mode that lets the owner read and write";
        return false;
      }
      rights.mode = (mode_t)mode;
      return true;
    }
    default:
      driverDebug = true;
      return true;
  }
}

}  // namespace

commandline::Outcome takeLinuxOptions(int* argc, char** argv, const char* helpText) {
  // Set before parsing so that --port-group overrides it; if there is no dialout group, the group
  // keeps PortAccess's default.
  if (struct group* g = getgrnam("dialout")) rights.group = g->gr_gid;
  return commandline::parse(argc, argv, portOptions, sizeof portOptions / sizeof portOptions[0], helpText,
                            takePortOption, nullptr);
}

std::string portDirectory(std::string* error) {
  // An explicit directory is used as given, without the quenmar subdirectory.
  if (!chosenDirectory.empty()) return makeDirectory(chosenDirectory, error) ? chosenDirectory : std::string();
  std::string path;
  const char* runtime = getenv("RUNTIME_DIRECTORY");  // systemd's RuntimeDirectory=
  if (runtime != nullptr && runtime[0] != '\0') {
    // The variable may list several directories separated by colons; only the first is used, e.g.
    // "/run/a:/run/b" gives "/run/a".
    path = std::string(runtime).substr(0, std::string(runtime).find(':'));
  } else if (geteuid() == 0) {
    path = "/run/quenmar";
  } else {
    runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] == '\0') {
      *error = "XDG_RUNTIME_DIR is not set: give the ports' directory with --port-dir";
      return std::string();
    }
    path = std::string(runtime) + "/quenmar";
  }
  return makeDirectory(path, error) ? path : std::string();
}

const PortAccess& portAccess() { return rights; }

bool applyPortAccess(int fd, const std::string& path, std::string* error, std::string* note) {
  mode_t mode = rights.mode;
  // A value of -1 leaves that id unchanged, so chown is skipped when neither is set.
  if (rights.owner != (uid_t)-1 || rights.group != (gid_t)-1) {
    int changed = fd >= 0 ? fchown(fd, rights.owner, rights.group) : chown(path.c_str(), rights.owner, rights.group);
    if (changed != 0) {
      // Failing is fatal only for what the user asked for; if giving the default group fails, the
      // mode narrows instead, e.g. 0660 & 0700 is 0600.
      if (rights.owner != (uid_t)-1 || rights.groupGiven) {
        *error = "cannot give " + path + " its owner or group: " + strerror(errno);
        return false;
      }
      // Not in group dialout: the port's own group is no one's to share it.
      mode &= 0700;
      *note = "this user may not give the port group dialout: it is the user's alone (mode " + octal(mode) + ")";
    }
  }
  // A descriptor is used when one is given; the packet listener passes -1 and its socket's path.
  int done = fd >= 0 ? fchmod(fd, mode) : chmod(path.c_str(), mode);
  if (done != 0) {
    *error = "cannot give " + path + " mode " + octal(mode) + ": " + strerror(errno);
    return false;
  }
  return true;
}

bool lockPortPath(const std::string& path, std::string* error) {
  size_t slash = path.rfind('/');
  // "/run/quenmar/LON1" locks "/run/quenmar/.LON1.lock"; with no slash, rfind's npos plus one is
  // 0, so "LON1" gives ".LON1.lock".
  std::string lockPath = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".lock";
  int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    *error = "cannot open " + lockPath + ": " + strerror(errno);
    return false;
  }
  // Non-blocking, so a second copy fails at once and reports the pid the holder wrote.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    char pid[32] = {};
    ssize_t n = pread(fd, pid, sizeof pid - 1, 0);
    close(fd);
    std::string who = n > 0 ? std::string(pid, strcspn(pid, "\n")) : std::string("unknown");
    *error = path + " is presented by another copy of this service (pid " + who + ")";
    return false;
  }
  std::string mine = std::to_string(getpid()) + "\n";
  // The file is truncated first so that a shorter pid leaves no digits of an older one behind.
  if (ftruncate(fd, 0) != 0 || pwrite(fd, mine.data(), mine.size(), 0) != (ssize_t)mine.size()) {
    // The lock holds all the same; only the message of another copy lacks the pid.
  }
  lockDescriptor = fd;
  return true;
}

bool driverDebugWanted() { return driverDebug; }
