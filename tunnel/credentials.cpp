// Credentials come from the tunnel key. The logon prompt (and, in the LON
// build, the connection list before it) is not built yet: where it will ask
// the user, the stored values are taken as if the user had confirmed them
// unchanged, so a stored setting is never rewritten here.
#include "credentials.h"

#include "settings.h"

#if TUNNEL_LON
int getCredentials(char* host, char* user, char* password, int* stationIndex, int force) {
  int silent = 0;
  readTunnelSettings(host, 256, user, 32, password, 32, stationIndex, &silent);
  (void)force;  // the logon prompt is shown here when forced, or when neither silent nor told not to ask
  return 1;
}
#else
int dontAskAgain = 0;

int getCredentials(char* host, char* user, char* password, int* silent) {
  readTunnelSettings(host, 256, user, 32, password, 32, silent);
  // The logon prompt is shown here unless silent or told not to ask again.
  return 1;
}
#endif
