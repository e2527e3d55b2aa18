// A transfer engine of the tests' own for the driver framework (the real
// serial and LON engines come with their drivers), and probes into the
// framework's state. Kernel side; this header needs none of its types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/basetypes.h"

namespace engine {

// Loads the framework as a driver named "dormest" (or "brox"), optionally
// with a trailing backslash added to its registry path.
NTSTATUS load(bool trailingBackslash = false);
void unload();
void reset();

enum Queue { Reads, Writes };

// Requests of a queue stay current until finish(); with completeAtOnce
// they complete as soon as they start.
void setCompleteAtOnce(Queue queue, bool atOnce);
// Reads arm the read total timer with this (0: no timer).
void setReadTimer(ULONG milliseconds);
// The next request to start is cancelled by another thread just before
// its start routine claims it.
void cancelNextBeforeClaim();
// Transfer lengths of the requests in the order their start routines ran.
std::vector<ULONG> started(bool service, Queue queue);
// Whether the previous current request of the queue was still pending when
// the latest one started (tells start-then-complete order).
bool previousWasPendingAtLastStart(bool service, Queue queue);
// Completes the queue's current request; false when there is none or it
// could not be claimed.
bool finish(bool service, Queue queue, NTSTATUS status);
ULONG currentLength(bool service, Queue queue);
bool readCursorSet(bool service);
int timeoutsActedOn();

// Framework state.
ULONG openCount();
bool openHeld();
bool eventReferenced();
// The five time-outs of a device.
std::vector<ULONG> timeouts(bool service);
std::string trace(bool service, ULONG position, ULONG length);
ULONG debugLength();
void setDebugLength(ULONG length);  // pads the text with '.'
void print(bool service, const char* text);

// Counted-string routines, answering status and text.
NTSTATUS initString(const char* text, std::string* result);
NTSTATUS appendString(const char* first, const char* second, std::string* result, USHORT* maximumLength);
NTSTATUS concatStrings(const char* first, const char* second, bool firstIsTarget, std::string* result);
LONG find(const char* text, const char* pattern, LONG start, bool fromEnd);
NTSTATUS substring(const char* text, LONG first, LONG last, std::string* result);

}  // namespace engine
