// Windows: the port is the system's; nothing to present.
#include "edition.h"

int startEdition(int*, char**) { return 1; }
int presentPort() { return 1; }
void withdrawPort() {}
bool debugTextInServiceMode() { return false; }
bool journalInServiceMode() { return false; }
