// qatconfig: the settings of both tunnels from a Linux shell.
//   qatconfig                         the applet's dialog on this terminal,
//                                     loaded and driven as the control panel does
//   qatconfig show                    the settings as stored
//   qatconfig set serial|lon NAME=VALUE...
//                                     changes values with the applet's own
//                                     load, check and save routines
// Exit codes: 0 done; 1 the settings store cannot be read or written; 2 a
// usage error or a value refused (nothing of that tunnel written); 3 the
// applet library or a terminal is missing.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "applet.h"
#include "commandline.h"
#include "contract.h"
#include "keypath.h"
#include "model/usermodel.h"
#include "password.h"

namespace {

// Printed for `help` and given to commandline::parse together with the two store options.
const char usageText[] =
    "Usage: qatconfig                  the settings dialog, on this terminal\n"
    "       qatconfig show             both tunnels' settings as stored\n"
    "       qatconfig set serial NAME=VALUE...\n"
    "       qatconfig set lon NAME=VALUE...\n"
    "serial: ComPortName (COM1..COM32), HostAddress, UserName, Password, SilentMode (0/1)\n"
    "lon:    LonPortName (LON1..LON8), LonTimeout (ms, above 0), HostAddress, UserName,\n"
    "        Password, SilentMode (0/1)\n"
    "set writes every value of that tunnel, as the dialog's OK does.\n"
    "Password=- reads the password from standard input (without echo on a\n"
    "terminal), so that it is never in a command line other users can see.\n"
    "The settings store is the file named by $QUENMAR_REGISTRY, or by an option:\n"
    "  --store PATH       this store\n"
    "  --instance NAME    the store of the template units' instance NAME\n"
    "                     (quenmar-serial@NAME, quenmar-lon@NAME): /var/lib/quenmar/NAME.reg\n"
    "  -h, --help         this text\n"
    "      --version      the version\n"
    "Exit codes: 0 done; 1 the settings store cannot be read or written; 2 a usage\n"
    "error or a value refused (nothing of that tunnel written); 3 no terminal for\n"
    "the dialog, or the applet library missing.\n";

// A store named by $QUENMAR_REGISTRY must be in a folder that exists: a
// mistyped path is said, not taken for an empty store (nor made).
bool storeFolderExists() {
  std::string path = usermodel::registryStorePath();
  // The folder keeps its final slash, so "/var/lib/quenmar/a.reg" gives "/var/lib/quenmar/". A
  // path without any slash gives an empty folder (npos plus 1 is 0), which is accepted.
  std::string folder = path.substr(0, path.rfind('/') + 1);
  struct stat info;
  // Only a store named by $QUENMAR_REGISTRY is checked; without the variable the function returns
  // true without looking.
  if (getenv("QUENMAR_REGISTRY") == nullptr || folder.empty() || stat(folder.c_str(), &info) == 0) return true;
  fprintf(stderr, "qatconfig: the folder %s of the settings store %s does not exist\n", folder.c_str(), path.c_str());
  return false;
}

// What the save routines could not store (they do not say it themselves).
int savedOrSaid() {
  // Taking the failure empties it, so a later call finds nothing; set also takes it once before
  // loading to drop any earlier failure.
  std::string failure = usermodel::takeRegistryWriteFailure();
  if (failure.empty()) return 0;
  fprintf(stderr, "qatconfig: the settings were not written: %s\n", failure.c_str());
  return 1;
}

// The applet library beside this program (or QATCONFIG_LIBRARY).
std::string libraryPath() {
  const char* given = getenv("QATCONFIG_LIBRARY");
  // A variable that is set but empty counts as unset.
  if (given != nullptr && given[0] != '\0') return given;
  char self[4096];
  // readlink does not end its text, so the string is built from its length n. When it fails, the
  // program is taken to be ./qatconfig, and the library is looked for in the working folder.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, (size_t)n) : std::string("./qatconfig");
  // For example, /usr/bin/qatconfig gives /usr/bin/libqatconfig.so.
  return dir.substr(0, dir.rfind('/') + 1) + "libqatconfig.so";
}

// The control panel's part: load the applet, ask what it is, open it.
int runApplet() {
  // Both ends must be terminals because the dialog is drawn on standard output and driven from
  // standard input.
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    fprintf(stderr, "qatconfig: the settings dialog needs a terminal; use `qatconfig set` in scripts\n");
    return 3;
  }
  std::string path = libraryPath();
  HMODULE library = LoadLibraryA(path.c_str());
  // Through void (*)(): the usual way to give a procedure address its type.
  FARPROC found = library != nullptr ? GetProcAddress(library, "CPlApplet") : nullptr;
  APPLET_PROC applet = reinterpret_cast<APPLET_PROC>(reinterpret_cast<void (*)()>(found));
  if (applet == nullptr) {
    fprintf(stderr, "qatconfig: cannot load the applet %s\n", path.c_str());
    return 3;
  }
  // An applet that answers 0 to CPL_INIT is not opened, and the exit code is 3.
  if (applet(nullptr, CPL_INIT, 0, 0) == 0) return 3;
  LONG count = applet(nullptr, CPL_GETCOUNT, 0, 0);
  // The calls follow the control panel's order: INIT and GETCOUNT, then INQUIRE, DBLCLK and STOP
  // for each item, and EXIT last. Each item is opened in turn, and DBLCLK returns when its modal
  // dialog closes.
  for (LONG i = 0; i < count; ++i) {
    CPLINFO info = {};
    applet(nullptr, CPL_INQUIRE, i, (LPARAM)&info);
    char name[128] = "", description[128] = "";
    // The name and description are string resources of the library itself, so they are loaded with
    // its handle.
    LoadStringA(library, (UINT)info.idName, name, sizeof name);
    LoadStringA(library, (UINT)info.idInfo, description, sizeof description);
    printf("%s: %s\n", name, description);
    // Flushed so that the line appears before the dialog takes over the terminal.
    fflush(stdout);
    applet(nullptr, CPL_DBLCLK, i, info.lData);
    applet(nullptr, CPL_STOP, i, info.lData);
  }
  applet(nullptr, CPL_EXIT, 0, 0);
  FreeLibrary(library);
  return 0;
}

// show ---------------------------------------------------------------------

std::string storedText(const char* const* path, const char* name, bool* present) {
  *present = false;
  // Opens the key afresh for each value, so a missing key reads the same as a missing value: not
  // present.
  HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, path, 4);
  if (key == nullptr) return "";
  char text[512];
  // One byte is held back so that a text stored without its end can still be ended at
  // text[length].
  DWORD length = sizeof text - 1, type = 0;
  LONG r = RegQueryValueExA(key, name, nullptr, &type, (LPBYTE)text, &length);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) return "";
  *present = true;
  // Only a four-byte DWORD is shown as a decimal number; every other type is shown as its text.
  if (type == REG_DWORD && length == 4) {
    DWORD v;
    memcpy(&v, text, 4);
    return std::to_string(v);
  }
  text[length] = '\0';
  return text;
}

void showValue(const char* const* path, const char* name) {
  bool present;
  std::string value = storedText(path, name, &present);
  if (!present) {
    printf("  %s (not set)\n", name);
  } else if (strcmp(name, "Password") == 0) {
    char plain[32];
    decodePassword(value.c_str(), (int)value.size(), plain, sizeof plain);
    printf("  Password %s\n", plain[0] != '\0' ? "(set)" : "(empty)");
  } else {
    printf("  %s=%s\n", name, value.c_str());
  }
}

// The store holds passwords that anyone who reads them can decode.
void warnIfOthersCanRead() {
  std::string path = usermodel::registryStorePath();
  struct stat info;
  // Any permission bit for group or others (mask 077) warns. Mode 0644 warns, while 0600 does not.
  if (stat(path.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
    fprintf(stderr,
            "qatconfig: warning: %s can be read by others (mode %04o), and the passwords in it can be decoded: "
            "chmod 600 %s\n",
            path.c_str(), (unsigned)(info.st_mode & 07777), path.c_str());
  }
}

// Lists each tunnel's key path, then its fields in page order and its shownAlso values, and
// finally the LonWorks entries. A missing key is reported, not treated as an error; the result is
// 1 only when the store's folder is missing.
int show() {
  if (!storeFolderExists()) return 1;
  warnIfOthersCanRead();
  for (const Tunnel* t : tunnels) {
    const char* path[4];
    tunnelKeyPath(*t, path);
    printf("%s tunnel (HKEY_LOCAL_MACHINE\\%s\\%s\\%s\\%s)", t->word, path[0], path[1], path[2], path[3]);
    HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, path, 4);
    if (key == nullptr) {
      printf(": no key\n");
      continue;
    }
    RegCloseKey(key);
    printf(":\n");
    for (int i = 0; i < t->fieldCount; ++i) showValue(path, t->fields[i].valueName);
    for (int i = 0; i < t->shownAlsoCount; ++i) showValue(path, t->shownAlso[i]);
  }
  // A second pass, so that the device entries come after both tunnels. With no stored port, or an
  // empty one, there is no entry, just as writeLonWorksEntry writes none.
  for (const Tunnel* t : tunnels) {
    if (!t->hasLonWorksEntry) continue;
    const char* path[4];
    tunnelKeyPath(*t, path);
    bool present;
    std::string port = storedText(path, t->names.portValue, &present);
    if (!present || port.empty()) continue;
    // The stored port name is itself the entry's key name, for example DeviceDrivers\LON1.
    const char* const entry[] = {"Software", "LonWorks", "DeviceDrivers", port.c_str()};
    printf("LonWorks device entry (HKEY_LOCAL_MACHINE\\Software\\LonWorks\\DeviceDrivers\\%s):\n", port.c_str());
    showValue(entry, "device name");
  }
  return 0;
}

// set ----------------------------------------------------------------------

// A password from standard input, one line, not echoed on a terminal.
bool readPassword(std::string* password, std::string* problem) {
  bool terminal = isatty(STDIN_FILENO) != 0;
  termios saved;
  if (terminal) {
    fprintf(stderr, "Password: ");
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    // Only echo is turned off. The saved mode is restored whether or not a line was read.
    quiet.c_lflag &= ~(tcflag_t)ECHO;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  char line[256];
  // Reads at most 255 characters; a longer line is cut there, and fits then refuses any text
  // beyond the field's limit.
  bool got = fgets(line, sizeof line, stdin) != nullptr;
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    fprintf(stderr, "\n");
  }
  if (!got) {
    *problem = "Password=- found no line on standard input";
    return false;
  }
  // Cuts at the first CR or LF, so both Unix and CRLF line ends are dropped.
  line[strcspn(line, "\r\n")] = '\0';
  *password = line;
  return true;
}

bool fits(const std::string& value, size_t limit, const char* name, std::string* problem) {
  if (value.size() <= limit) return true;
  *problem = std::string(name) + " takes at most " + std::to_string(limit) + " characters";
  return false;
}

// A port name the dialog's list offers: PREFIX1..PREFIXcount.
bool portName(const std::string& value, const Tunnel& tunnel, char* out, int size, std::string* problem) {
  std::string upper;
  for (char c : value) upper.push_back((char)toupper((unsigned char)c));
  for (int i = 1; i <= tunnel.portCount; ++i) {
    if (upper == tunnel.portPrefix + std::to_string(i)) {
      snprintf(out, (size_t)size, "%s", upper.c_str());
      return true;
    }
  }
  *problem = std::string("the port name must be one of ") + tunnel.portPrefix + "1 to " + tunnel.portPrefix +
             std::to_string(tunnel.portCount);
  return false;
}

bool flag(const std::string& value, const char* name, DWORD* out, std::string* problem) {
  // Accepts four spellings each way, compared exactly: "On" and "2" are both refused.
  if (value == "1" || value == "on" || value == "yes" || value == "true") {
    *out = 1;
  } else if (value == "0" || value == "off" || value == "no" || value == "false") {
    *out = 0;
  } else {
    *problem = std::string(name) + " is 0 or 1";
    return false;
  }
  return true;
}

// Names are compared exactly and with case, so "hostaddress" is an unknown setting.
const Field* fieldNamed(const Tunnel& tunnel, const std::string& name) {
  for (int i = 0; i < tunnel.fieldCount; ++i) {
    if (name == tunnel.fields[i].valueName) return &tunnel.fields[i];
  }
  return nullptr;
}

// One NAME=VALUE into the settings, with the limits of the dialog's fields.
bool assign(const Tunnel& tunnel, const std::string& setting, std::string* problem) {
  // Splits at the first '=', so "Password=a=b" sets "a=b". An empty value is accepted for a text
  // field.
  size_t equals = setting.find('=');
  if (equals == std::string::npos) {
    *problem = "\"" + setting + "\" is not NAME=VALUE";
    return false;
  }
  std::string name = setting.substr(0, equals), value = setting.substr(equals + 1);
  const Field* field = fieldNamed(tunnel, name);
  if (field == nullptr) {
    *problem = "unknown setting " + name + " for the " + tunnel.word + " tunnel";
    return false;
  }
  int size = 0;
  // The text is null for SilentMode, but that case returns before the text is used.
  char* text = fieldText(tunnel, *field, &size);
  switch (field->setting) {
    case Setting::portName:
      return portName(value, tunnel, text, size, problem);
    case Setting::silentMode:
      return flag(value, field->valueName, &tunnel.settings->silent, problem);
    case Setting::password:
      // Password=- replaces the value with the line read, and that line then meets the same length
      // limit.
      if (value == "-" && !readPassword(&value, problem)) return false;
      break;
    default:
      break;
  }
  // One byte of the size is kept for the end, so HostAddress takes at most 63 characters. Only the
  // time-out text's length is checked here; its digits are checked by saveSettings.
  if (!fits(value, (size_t)size - 1, field->valueName, problem)) return false;
  snprintf(text, (size_t)size, "%s", value.c_str());
  return true;
}

// A stored port name as the dialog's list shows it, and so as its OK saves
// it: PREFIX6 when none is stored, nothing for a number beyond the list.
void asTheListShowsIt(const Tunnel& tunnel) {
  char* name = tunnel.settings->portName;
  // The fallback 6 matches the dialog's list. An empty name gives "COM6", "com12" gives "COM12",
  // and a number above portCount empties the name, just as the list would choose nothing.
  int number = portNumberOf(name, 6);
  if (number <= tunnel.portCount) {
    snprintf(name, portNameSize, "%s%d", tunnel.portPrefix, number);
  } else {
    name[0] = '\0';
  }
}

const Tunnel* tunnelNamed(const std::string& word) {
  for (const Tunnel* t : tunnels) {
    if (word == t->word) return t;
  }
  return nullptr;
}

// Loads the tunnel, applies each NAME=VALUE, then saves with the applet's own routine, so that
// values not named are rewritten as stored.
int set(int argc, char** argv) {
  if (argc < 3) return commandline::usageError("set needs a tunnel (serial or lon)");
  const Tunnel* tunnel = tunnelNamed(argv[2]);
  if (tunnel == nullptr) return commandline::usageError((std::string("unknown tunnel ") + argv[2]).c_str());
  if (argc < 4) return commandline::usageError("set needs at least one NAME=VALUE");
  // Checked before loading, so a mistyped store path does not write a new store from empty
  // settings.
  if (!storeFolderExists()) return 1;
  usermodel::takeRegistryWriteFailure();
  // Every value is loaded first because saveSettings writes all of them; without this, the values
  // not named would be written empty.
  loadSettings(*tunnel);
  asTheListShowsIt(*tunnel);
  // Assignments apply in order, so a later one with the same name wins. The first refusal stops
  // before anything is saved.
  for (int i = 3; i < argc; ++i) {
    std::string problem;
    if (!assign(*tunnel, argv[i], &problem)) {
      fprintf(stderr, "qatconfig: %s; nothing written\n", problem.c_str());
      return 2;
    }
  }
  // The applet's own checks answer with their message box.
  std::string refused;
  // saveSettings reports an invalid time-out through a message box. The answerer keeps its text
  // and answers OK, so no box is shown, and it is removed straight after the save.
  usermodel::setMessageBoxAnswerer([&](const std::string& text, const std::string&, UINT) {
    refused = text;
    return IDOK;
  });
  bool saved = saveSettings(*tunnel);
  usermodel::setMessageBoxAnswerer(nullptr);
  // saveSettings returns false only for the time-out, so the message names the time-out field and
  // its rejected text.
  if (!saved) {
    const Field* timeout = nullptr;
    for (int i = 0; i < tunnel->fieldCount; ++i) {
      if (tunnel->fields[i].setting == Setting::timeout) timeout = &tunnel->fields[i];
    }
    fprintf(stderr, "qatconfig: %s (%s=%s); nothing written\n", refused.c_str(),
            timeout != nullptr ? timeout->valueName : "?", tunnel->settings->timeoutText);
    return 2;
  }
  return savedOrSaid();
}

// Both options take a value; parse passes each one's index in this order to takeStore.
const commandline::Option storeOptions[] = {{"store", true}, {"instance", true}};

// --store PATH and --instance NAME name the settings store, as
// $QUENMAR_REGISTRY does.
bool takeStore(void*, int index, const char* value, std::string* problem) {
  // Index 0 is --store, and any other index is --instance.
  if (index == 0) {
    setenv("QUENMAR_REGISTRY", value, 1);
    return true;
  }
  std::string name = value;
  // The name must stay a single file in /var/lib/quenmar, so "a/b", "." and ".." are refused.
  if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") {
    *problem = "--instance: " + name + " is not an instance name (a template unit's NAME)";
    return false;
  }
  setenv("QUENMAR_REGISTRY", ("/var/lib/quenmar/" + name + ".reg").c_str(), 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Given argc by address; what follows reads the arguments it leaves in argv.
  commandline::Outcome outcome = commandline::parse(&argc, argv, storeOptions, 2, usageText, takeStore, nullptr);
  if (outcome != commandline::Outcome::Run) return commandline::exitCode(outcome);
  // With no command the program opens the dialog, as the control panel would.
  if (argc == 1) return runApplet();
  std::string command = argv[1];
  if (command == "help") {
    fputs(usageText, stdout);
    return 0;
  }
  // show takes no further argument.
  if (command == "show") return argc == 2 ? show() : commandline::usageError(("unknown argument " + std::string(argv[2])).c_str());
  if (command == "set") return set(argc, argv);
  return commandline::usageError(("unknown command " + command).c_str());
}
