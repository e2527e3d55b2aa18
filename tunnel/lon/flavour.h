// What sets the LON tunnel broxnet apart in the shared tunnel code.
#pragma once

#define TUNNEL_LON 1

namespace flavour {
// The tunnel key is the LON driver's service key.
const char* const tunnelKeyName = "brox";
}  // namespace flavour
