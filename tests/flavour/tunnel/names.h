// The test-only flavour has no names of its own for the shared start, stop
// and port routines: its tests call tunnelStart, tunnelStop,
// ReadTunnelPort and WriteTunnelPort.
#pragma once
