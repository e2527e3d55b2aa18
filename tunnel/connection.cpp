#include "connection.h"

#include <stdio.h>
#include <string.h>

#include "credentials.h"
#include "edition.h"
#include "stationio.h"

StationLimits stationLimits = {20000, 3000, 30000};

namespace {

// The text of an unknown status; only writeThread formats it.
char unknownStatusText[64];

const UINT retryCancelBox = MB_SYSTEMMODAL | MB_ICONERROR | MB_RETRYCANCEL;  // 0x1015
const UINT okBox = MB_SYSTEMMODAL | MB_ICONERROR | MB_OK;  // 0x1010

// An attempt that a stop cut short ends without asking the user anything.
bool stopping() { return flagSet(&writeStop); }

}  // namespace

const char* httpStatusMessage(int status) {
  switch (status) {
    case 403: return "Service unavailable.\nService disabled in remote station.";
    case 404: return "Servlet not found.\nVerify service running in romote station.";
    case 503: return "Service unavailable.\nAnother application already connected in remote station.";
    default:
      snprintf(unknownStatusText, sizeof unknownStatusText, "Unknown http response %d", status);
      return unknownStatusText;
  }
}

namespace {

// How soon after the end of the last connection a refusal (503) may be the
// station still letting go of it, and how long it is given before one more
// try: it frees the tunnel once it sees the close, which the end of a
// connection gives it within its half-second wait for the station's side.
const DWORD justClosedMs = 2000;
const DWORD letGoMs = 500;

int requestTunnel(const char* host, const char* path, const char* user, const char* password, TunnelData* data) {
  // A station that stalls the answer must not hold the application's open,
  // nor the stop, for ever.
  httpSetLimits(stationLimits.tunnelAnswerMs, &writeStop);
  int result = httpConnect(host, path, user, password, nullptr, &data->socket, &data->response);
  httpClearLimits();
  return result;
}

}  // namespace

int connectStation(int stationIndex, const char* host, const char* user, const char* password,
                   const char** message, TunnelData* data) {
  char path[32];
  snprintf(path, sizeof path, flavour::tunnelPath, stationIndex);
  int result = requestTunnel(host, path, user, password, data);
  if (result == 503 && tunnelClosedWithin(justClosedMs) && !stopping()) {
    // A real station, as the simulator, may still hold the connection that
    // has just ended: it is given a moment and asked once more.
    tunnelEvent("station %s: GET %s -> 503 right after the last connection's end: asking again", host, path);
    closesocket(data->socket);
    data->socket = INVALID_SOCKET;
    freeResponse(&data->response);
    WaitForSingleObject(data->openEvent, letGoMs);  // the stop sets it, and ends the pause
    if (!stopping()) result = requestTunnel(host, path, user, password, data);
  }
  if (result < 0) {
    tunnelFailure("Connection failed. rc = %d\n", result);
    tunnelEvent("station %s: %s", host, getErrorMessage(result));
    data->socket = INVALID_SOCKET;
    *message = getErrorMessage(result);
    return -1;
  }
  tunnelEvent("station %s: GET %s -> %d%s%s", host, path, result, result == 200 ? "" : ": ",
              result == 200 ? "" : httpStatusMessage(result));
  if (result != 200) {
    closesocket(data->socket);
    data->socket = INVALID_SOCKET;
    freeResponse(&data->response);
    *message = httpStatusMessage(result);
    return -1;
  }
  prepareTunnelSocket(data->socket);
  return 200;
}

int connectionAttempt(TunnelData* data) {
  for (int retry = 0;; retry = 1) {
    TunnelSettings settings;
    if (!getCredentials(&settings, retry)) return 0;
    memcpy(data->host, settings.host, sizeof data->host);
    memcpy(data->user, settings.user, sizeof data->user);
    memcpy(data->password, settings.password, sizeof data->password);
    const char* message = "";
    if (connectStation(settings.stationIndex, data->host, data->user, data->password, &message, data) != -1) return 1;
    // A stop cuts the attempt short without asking the user anything.
    bool again = false;
    if (!stopping() && !data->consoleMode) reportServiceFailure(message);
    if (stopping()) {
      again = false;
    } else if (settings.silent && flavour::silentFailureShowsOkBox) {
      MessageBoxA(nullptr, message, flavour::caption, okBox);
    } else {
      int answer = MessageBoxA(nullptr, message, flavour::caption, retryCancelBox);
      again = flavour::retryUnlessCancelled ? answer != IDCANCEL : answer == IDRETRY;
    }
    if (flavour::failureClearsDontAskAgain) dontAskAgain = 0;
    // A box that the stop closed is no answer to try again.
    if (!again || stopping()) return 0;
  }
}
