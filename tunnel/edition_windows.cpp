// Windows: the port is the system's; nothing to present.
#include "edition.h"

#include <string.h>

#include "win32api.h"

int startEdition(int*, char**) { return -1; }
int endEdition(int programResult) { return programResult; }
int presentPort() { return 1; }
void withdrawPort() {}
bool debugTextInServiceMode() { return false; }
bool journalInServiceMode() { return false; }
const char* journalPriority(bool) { return ""; }

void reportServiceFailure(const char* text) {
  // The source is the program's name, as the installer registers it.
  char program[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
  if (length == 0 || length >= sizeof program) return;
  char* name = strrchr(program, '\\');
  name = name != nullptr ? name + 1 : program;
  if (char* dot = strrchr(name, '.')) *dot = '\0';
  HANDLE source = RegisterEventSourceA(nullptr, name);
  if (source == nullptr) return;
  const char* strings[] = {text};
  ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}
void noteFailure(const char*) {}
