// The lean tunnel peers of a long-running station (nothing recorded): what
// the benchmarks measure against, the same code behind the tunnel's answer
// and behind a raw TCP connection.
#pragma once

namespace station {

// Sends back what arrives, until the connection ends.
void echoPeer(int fd);
// Takes what arrives and answers one byte 'K' for each whole MiB taken.
void sinkPeer(int fd);
// Sends a counting pattern as fast as it is taken, until the connection ends.
void sourcePeer(int fd);

}  // namespace station
