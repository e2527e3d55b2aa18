#include "names.h"

#include "channel.h"

int broxStart(TunnelData* data) { return tunnelStart(data); }
int broxStop(TunnelData* data) { return tunnelStop(data); }
int ReadBroxPort(TunnelData* data, char* buffer, DWORD count, DWORD* bytesRead) {
  return ReadTunnelPort(data, buffer, count, bytesRead);
}
int WriteBroxPort(TunnelData* data, const char* buffer, DWORD count, DWORD* bytesWritten) {
  return WriteTunnelPort(data, buffer, count, bytesWritten);
}
