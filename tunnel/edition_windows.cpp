// Windows: the port is the system's; nothing to present.
#include "edition.h"

int startEdition(int*, char**) { return -1; }
int endEdition(int programResult) { return programResult; }
int presentPort() { return 1; }
void withdrawPort() {}
bool debugTextInServiceMode() { return false; }
bool journalInServiceMode() { return false; }
const char* journalPriority(bool) { return ""; }
