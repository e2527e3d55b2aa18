// A stand-in for the LON driver's service device "BROX0", for the LON
// tunnel's tests until the LON driver exists. It plays the application's
// side through the functions below: each application message is handed to
// the service's reads (at most the read's length at a time), and each
// service write is recorded as one message.
#pragma once

#include <string>
#include <vector>

#include "model/basetypes.h"

namespace fakebrox {

NTSTATUS load();

// Signals the open event the service handed over and waits up to timeoutMs
// for its WriteOpened: the value, or -1 when none came.
int applicationOpens(int timeoutMs = 5000);
void applicationWrites(const std::string& message);
// The service's waiting read (and every later one until the next open) fails.
void applicationCloses();

std::vector<std::string> serviceWrites();
bool waitForServiceWrites(size_t count, int timeoutMs = 5000);
int writeClosedCount();

}  // namespace fakebrox
