// What a service's port is doing, published for `quenmar-ports` in a file
// beside the port (".COM5.state" beside "COM5"), which has the port's own
// owner, group and mode: whoever may use the port may read it, nobody else.
// One "name=value" line each: port, path, pid, program, state (idle,
// opening, connected), since (seconds since 1970), station, sent (bytes to
// the station on the current connection), received (bytes from it),
// failure and failure_at (the last failure's text and time). The file is
// replaced whole at each change of state and, while bytes move, once a
// second; it goes when the port is withdrawn.
#pragma once

#include <stdint.h>

#include <string>

// The port is presented at path; false with a message when the file
// cannot be made (the port itself is presented all the same).
bool statusPresented(const std::string& portName, const std::string& path, std::string* error);
void statusWithdrawn();

// A program's first open; the port's open done (the station answered); the
// last close, or the end of the connection.
void statusOpening();
void statusConnected();
void statusIdle();

// Bytes carried on the current connection, each way. Cheap: counted here,
// published at most once a second.
void statusSent(uint64_t bytes);
void statusReceived(uint64_t bytes);

// The last failure, as the console or the journal says it.
void statusFailure(const char* text);
