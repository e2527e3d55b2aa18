/*
 * Maps the connect functions' result codes to fixed texts; bind and connect failures share one
 * message, and other codes get a generic one.
 */
#include "quenmarHttp.h"

extern "C" const char* getErrorMessage(int code) {
  switch (code) {
    case HTTP_UNKNOWN_HOST:
      return "Unknown host.";
    case HTTP_BIND_FAILED:
    case HTTP_CONNECT_FAILED:
      return "Unable to connect to host.\nVerify remote station is running.";
    case HTTP_EXCHANGE_FAILED:
      return "Http error";
    default:
      return "Unknown error";
  }
}
