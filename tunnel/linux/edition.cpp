// The Linux edition: the command line, what keeps the program from running,
// the exit code, and the bridge of this build's port.
#include "../edition.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "../settings.h"
#include "commandline.h"
#include "configcheck.h"
#include "model/usermodel.h"
#include "portbridge.h"
#include "portdir.h"
#include "portstatus.h"
#include "tunnel.h"

namespace {

bool bridgeOn = false;
bool presented = false;
bool everPresented = false;
bool consoleRun = false;
int presentFailure = 0;  // the exit code for the last failure to present the port
ConfigurationVerdict verdict;

std::string helpText() {
  const char* program = commandline::programName();
  char text[4096];
  snprintf(text, sizeof text,
           "Usage: %s [OPTION]... [/console]\n"
           "Carries the port named by %s in the tunnel key to the station and back.\n"
           "\n"
           "  /console             run at this terminal until a key is pressed (or a stop signal)\n"
           "  (no argument)        run as a service: under systemd, or with QUENMAR_SERVICE_MANAGER=1\n"
           "  --port-dir DIR       present the port in DIR (a directory only the service's user, or root,\n"
           "                       controls) instead of $RUNTIME_DIRECTORY, /run/quenmar as root, or\n"
           "                       $XDG_RUNTIME_DIR/quenmar\n"
           "  --port-owner USER    the port's owner (the service's user by default)\n"
           "  --port-group GROUP   the port's group (dialout by default)\n"
           "  --port-mode MODE     the port's mode, octal (0660 by default; the owner always reads and writes)\n"
           "  --driver-debug       in service mode, print the driver's debug text on standard output\n"
           "  -h, --help           this text\n"
           "      --version        the version\n"
           "\n"
           "Settings: the key HKEY_LOCAL_MACHINE\\%s\\%s of the settings store named by\n"
           "$QUENMAR_REGISTRY; write them with `qatconfig set %s %s=%s HostAddress=HOST:PORT ...`.\n"
           "\n"
           "Exit codes: 0 stopped on request; 1 any other error; 2 a usage error; 4 access refused;\n"
           "5 the driver or its device is missing; 6 not configured; 7 another copy presents the port.\n",
           program, flavour::portNameValue, contract::servicesKey, flavour::tunnelKeyName, flavour::settingsName,
           flavour::portNameValue, flavour::examplePortName);
  return text;
}

// A line of the edition's own, before the service's journal has begun.
void say(const std::string& line) {
  fprintf(stderr, "%s%s: %s\n", consoleRun ? "" : journalPriority(true), commandline::programName(), line.c_str());
}

}  // namespace

int startEdition(int* argc, char** argv) {
  std::string help = helpText();
  commandline::Outcome outcome = takeLinuxOptions(argc, argv, help.c_str());
  if (outcome != commandline::Outcome::Run) return commandline::exitCode(outcome);
  // Besides the options, the one argument there is: /console, as on Windows.
  if (*argc > 2 || (*argc == 2 && strcmp(argv[1], "/console") != 0)) {
    return commandline::usageError((std::string("unknown argument ") + argv[*argc == 2 ? 1 : 2]).c_str());
  }
  consoleRun = *argc == 2;
  if (!consoleRun && !usermodel::startedByServiceManager()) {
    // The dispatcher would end the program without a word.
    fprintf(stderr,
            "%s: not started by a service manager: run `%s /console` at a terminal, or start it as a service "
            "(systemd, or QUENMAR_SERVICE_MANAGER=1); see %s --help\n",
            commandline::programName(), commandline::programName(), commandline::programName());
    return 0;
  }
  verdict = checkConfiguration();
  for (const std::string& problem : verdict.problems) say(problem);
  bridgeOn = true;
  return -1;
}

int endEdition(int programResult) {
  if (consoleRun && !everPresented) {
    // A console run whose start failed ends with 0 by the program's own
    // rule; here the exit code says why: what was found missing, else why
    // the port could not be presented, else the service device (the
    // driver or its device is missing).
    if (verdict.exitCode != 0) return verdict.exitCode;
    return presentFailure != 0 ? presentFailure : 5;
  }
  if (programResult != 0 && verdict.exitCode != 0) return verdict.exitCode;
  return programResult;
}

bool debugTextInServiceMode() { return driverDebugWanted(); }

bool journalInServiceMode() { return true; }

const char* journalPriority(bool failure) {
  if (!usermodel::standardErrorIsJournal()) return "";
  return failure ? "<3>" : "<6>";  // syslog's err and info
}

int presentPort() {
  if (!bridgeOn) return 1;
  char name[32];
  readPortName(name, sizeof name);
  std::string error;
  std::string directory = name[0] != '\0' ? portDirectory(&error) : std::string();
  if (name[0] == '\0') error = std::string("no ") + flavour::portNameValue + " in the tunnel key";
  std::string path = directory + "/" + name;
  // One copy presents a path at a time, for as long as it lives.
  if (!directory.empty() && !lockPortPath(path, &error)) {
    tunnelFailure("Unable to present the port: %s\n", error.c_str());
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    presentFailure = usermodel::exitCodeFor(ERROR_SERVICE_ALREADY_RUNNING);
    return 0;
  }
  bool started = !directory.empty() && startPortBridge(name, path, &error);
  if (!started) {
    tunnelFailure("Unable to present the port: %s\n", error.c_str());
    SetLastError(ERROR_BAD_CONFIGURATION);
    presentFailure = usermodel::exitCodeFor(ERROR_BAD_CONFIGURATION);
    return 0;
  }
  presented = everPresented = true;
  // What the port is doing, for quenmar-ports; the port works without it.
  if (!statusPresented(name, path, &error)) tunnelFailure("The port's state is not published: %s\n", error.c_str());
  return 1;
}

void withdrawPort() {
  if (!presented) return;
  presented = false;
  stopPortBridge();
  statusWithdrawn();
}

void reportServiceFailure(const char*) {}

void noteFailure(const char* text) { statusFailure(text); }
