// The tunnel socket's bytes. The socket does not block: a station that
// takes or sends nothing is waited for only while the tunnel is wanted, so
// that a stop or the application's close always ends the wait.
#pragma once

#include "channel.h"

// A tunnel socket the station has just opened: no delay for small writes,
// and sends and receives that never block.
void prepareTunnelSocket(SOCKET s);

// Sends the whole buffer: the count sent, or -1 as soon as send reports an
// error (the connection is then lost). While the station takes nothing it
// waits, and gives up with the count sent so far once writeStop or readStop
// is set, or `watched` (writeThread's next device read) has failed because
// the application closed the port, or the station has taken nothing for
// stationLimits.sendStallMs: then the connection is lost.
int sendToStation(TunnelData* data, const char* buffer, int length, PortRead* watched);

// One receive of up to `size` bytes: the count, or 0 or less when the
// connection ended or failed, or readStop was set while nothing arrived.
int receiveFromStation(SOCKET s, char* buffer, int size);

// The end of the connection, in two steps around the end of readThread.
// First the station is told: its side is shut (or, when a send was given
// up, the whole connection, which then resets). Once readThread is gone the
// socket is closed, after the station has closed its side (up to half a
// second): so the station has let go of the tunnel before the next open
// asks it for one.
void beginClosingTunnel(SOCKET s);
void closeTunnel(SOCKET s);
