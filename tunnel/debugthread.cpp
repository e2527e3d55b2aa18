// debugThread (console mode): prints the driver's debug text as it comes.
#include <string.h>

#include "channel.h"
#include "tunnel.h"

DWORD WINAPI debugThread(LPVOID argument) {
  TunnelData* data = static_cast<TunnelData*>(argument);
  char text[2048 + 1];  // one more than the driver fills, so the text always ends
  memset(text, 0, sizeof text);
  while (!flagSet(&debugStop)) {
    GetDebug(data, text, 2048);
    if (text[0] != '\0') {
      tunnelPrint(flavour::debugText, text);
      memset(text, 0, sizeof text);
    } else {
      tunnelPrint("DEBUG no print:\n%s\n", text);
    }
  }
  // Cancels this thread's requests only; GetDebug has already seen its
  // request completed.
  if (!CancelIo(data->device)) tunnelPrint("\nUnable to CancelIO in GetDebug\n\n");
  tunnelPrint("exit debug thread\n");
  return 0;
}
