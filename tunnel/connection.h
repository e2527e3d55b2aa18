// The station connection: the tunnel request, the texts of its failures, the
// connection attempt with its message boxes, and the keep-alive.
#pragma once

#include "tunnel.h"

// 200 with the record's socket and response holding the open tunnel, or -1
// with `message` pointing at the text for the user.
int connectStation(int stationIndex, const char* host, const char* user, const char* password,
                   const char** message, TunnelData* data);

// The user's text for a failed tunnel request's status.
const char* httpStatusMessage(int status);

// Credentials, the tunnel request, and on failure the message box with its
// retry. 1: connected; 0: given up.
int connectionAttempt(TunnelData* data);
