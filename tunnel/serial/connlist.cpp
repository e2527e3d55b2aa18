// The serial tunnel has no connection list.
#include "connlist.h"

int offerConnectionList(TunnelSettings*) { return 0; }
