// The transports that need nothing of ours in the benchmark's process: raw
// TCP, socat through a pty, the Linux edition's pty and LON socket, and raw
// TCP with LON framing. Each is opened afresh for each figure.
#pragma once

#include <memory>
#include <string>

#include "measure.h"

struct Addresses {
  std::string echo, sink, source;  // host:port of each peer
};

std::unique_ptr<Transport> rawTcp(const Addresses& raw);
// socat (pty,raw,echo=0 <-> tcp,nodelay) to the raw peers, started for each
// open (so its open includes its start and its connect); its
// allocations are counted in countFile.
std::unique_ptr<Transport> socatPty(const Addresses& raw, const std::string& scratch, const std::string& preload,
                                    const std::string& countFile);
// The pty at `path` of the service `service`; the tunnel's station is set
// with `qatconfig set` (environment as given), the service's allocations
// read from countFile.
std::unique_ptr<Transport> editionPty(const std::string& path, const Addresses& stations,
                                      const std::string& qatconfig, const std::string& countFile, pid_t service);
std::unique_ptr<Transport> lonRawTcp(const Addresses& raw);
std::unique_ptr<Transport> editionLonSocket(const std::string& path, const std::string& countFile);
