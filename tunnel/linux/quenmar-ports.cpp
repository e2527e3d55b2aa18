// quenmar-ports: the ports the running tunnel services present, and what
// each is doing, from the state each service publishes beside its port
// (portstatus.h): the port and its path, the service's pid and program,
// connected or not and since when, the station, the bytes each way on the
// current connection, the last failure and when it was.
#include <dirent.h>
#include <errno.h>
#include <glob.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "commandline.h"

namespace {

const char usageText[] =
    "Usage: quenmar-ports [--dir DIR]...\n"
    "Lists the ports the running tunnel services present: the port and its path, the\n"
    "service's pid, whether a program holds it and since when, the station, the bytes\n"
    "each way on the current connection, and the last failure with its time.\n"
    "  --dir DIR      look in DIR (repeatable); by default /run/quenmar, /run/quenmar-*\n"
    "                 (the template units' instances) and $XDG_RUNTIME_DIR/quenmar\n"
    "  -h, --help     this text\n"
    "      --version  the version\n"
    "A port whose state cannot be read (it belongs to group dialout, mode 0660) is not\n"
    "listed: add the user to the port's group.\n"
    "Exit codes: 0 listed (also when there is none); 2 a usage error.\n";

// The one option takes a value; parse hands each to takeDirectory with the directory list as
// context.
const commandline::Option options[] = {{"dir", true}};

// Each --dir is appended, so repeated ones are all searched, in the order given.
bool takeDirectory(void* context, int, const char* value, std::string*) {
  static_cast<std::vector<std::string>*>(context)->push_back(value);
  return true;
}

// Used only when no --dir was given. A listed directory that does not exist is skipped later, when
// opendir fails.
std::vector<std::string> defaultDirectories() {
  std::vector<std::string> found = {"/run/quenmar"};
  glob_t matches;
  // glob sorts its matches; with no match or an error it adds nothing.
  if (glob("/run/quenmar-*", GLOB_ONLYDIR, nullptr, &matches) == 0) {
    for (size_t i = 0; i < matches.gl_pathc; ++i) found.push_back(matches.gl_pathv[i]);
    globfree(&matches);
  }
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] != '\0') found.push_back(std::string(runtime) + "/quenmar");
  return found;
}

// A line splits at its first '=', so a value may itself hold '='. Lines without one are ignored,
// and a repeated name keeps its last value. An unreadable file gives an empty map, which the pid
// check then drops.
std::map<std::string, std::string> readState(const std::string& path) {
  std::map<std::string, std::string> fields;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t equals = line.find('=');
    if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return fields;
}

// Signal 0 only probes: success or EPERM (the process exists under another user) both mean
// running. Pids of 0 or less are refused, since kill would then signal more than one process.
bool running(long pid) { return pid > 0 && (kill((pid_t)pid, 0) == 0 || errno == EPERM); }

std::string when(const std::string& seconds) {
  time_t t = (time_t)atoll(seconds.c_str());
  // An empty or unparsable value gives 0 from atoll, shown as "-".
  if (t == 0) return "-";
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", localtime(&t));
  return text;
}

std::string orDash(const std::string& text) { return text.empty() ? "-" : text; }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> directories;
  commandline::Outcome outcome = commandline::parse(&argc, argv, options, 1, usageText, takeDirectory, &directories);
  if (outcome != commandline::Outcome::Run) return commandline::exitCode(outcome);
  // parse has already removed the options, so anything left in argv is unexpected.
  if (argc > 1) return commandline::usageError((std::string("unexpected argument ") + argv[1]).c_str());
  if (directories.empty()) directories = defaultDirectories();

  std::vector<std::map<std::string, std::string>> ports;
  for (const std::string& directory : directories) {
    DIR* d = opendir(directory.c_str());
    if (d == nullptr) continue;
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      const std::string suffix = ".state";
      // Only names of the form .X.state pass. ".COM5.state" (11 characters) passes, while ".state"
      // and "..state" (at most 7) fail. A publisher's ".COM5.state.tmp" does not end in the
      // suffix.
      if (name.size() <= suffix.size() + 1 || name[0] != '.' ||
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        continue;
      }
      std::map<std::string, std::string> state = readState(directory + "/" + name);
      // What a service killed outright left behind is no port.
      if (state.count("pid") == 0 || !running(atol(state["pid"].c_str()))) continue;
      ports.push_back(state);
    }
    closedir(d);
  }
  // Finding no port is still a success, with exit code 0.
  if (ports.empty()) {
    printf("no ports presented (looked in");
    for (const std::string& directory : directories) printf(" %s", directory.c_str());
    printf(")\n");
    return 0;
  }
  printf("%-6s %-28s %-7s %-14s %-10s %-19s %-21s %12s %12s  %s\n", "PORT", "PATH", "PID", "PROGRAM", "STATE", "SINCE",
         "STATION", "TO STATION", "FROM STATION", "LAST FAILURE");
  // operator[] needs a non-const map and inserts an absent field as empty, so such a field prints
  // blank.
  for (auto& p : ports) {
    std::string failure = p["failure"].empty() ? "-" : when(p["failure_at"]) + " " + p["failure"];
    // The byte counts belong to the current connection, so an idle port shows "-" instead of its
    // last counts.
    bool carrying = p["state"] != "idle";
    printf("%-6s %-28s %-7s %-14s %-10s %-19s %-21s %12s %12s  %s\n", p["port"].c_str(), p["path"].c_str(),
           p["pid"].c_str(), p["program"].c_str(), p["state"].c_str(), when(p["since"]).c_str(),
           orDash(p["station"]).c_str(), carrying ? p["sent"].c_str() : "-", carrying ? p["received"].c_str() : "-",
           failure.c_str());
  }
  return 0;
}
