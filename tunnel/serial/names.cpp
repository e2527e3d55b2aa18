#include "names.h"

#include "channel.h"

int dormestStart(TunnelData* data) { return tunnelStart(data); }
int dormestStop(TunnelData* data) { return tunnelStop(data); }
int ReadDormestPort(TunnelData* data, char* buffer, DWORD count, DWORD* bytesRead) {
  return ReadTunnelPort(data, buffer, count, bytesRead);
}
int WriteDormestPort(TunnelData* data, const char* buffer, DWORD count, DWORD* bytesWritten) {
  return WriteTunnelPort(data, buffer, count, bytesWritten);
}
