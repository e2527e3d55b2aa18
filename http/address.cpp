// Station address text ("host" or "host:port") to a connected TCP socket.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "internal.h"

namespace {

// Port used when the address has no colon, or when its port text reads as 0.
const uint16_t defaultPort = 80;

// The white space of the C locale: space, and tab through carriage return.
bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool setNonBlocking(SOCKET s, bool on) {
  ULONG mode = on ? 1 : 0;  // ioctlsocket's u_long, by a name the C library does not also use
  return ioctlsocket(s, FIONBIO, &mode) == 0;
}

// connect, within the calling thread's limits when it has some: started
// without blocking, then waited for while the limits allow.
bool connectWithinLimits(SOCKET s, const struct sockaddr* remote, int length) {
  // Without limits, connect blocks for as long as the system allows. With them, it is started
  // non-blocking so that the wait can be cut short.
  if (!limitsActive()) return connect(s, remote, length) != SOCKET_ERROR;
  if (!setNonBlocking(s, true)) return false;
  bool connected = connect(s, remote, length) != SOCKET_ERROR;
  // WSAEWOULDBLOCK means the connect is under way; once the socket is writable, SO_ERROR tells
  // whether it succeeded.
  if (!connected && WSAGetLastError() == WSAEWOULDBLOCK && awaitSocket(s, true)) {
    int error = 0;
    int size = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, (char*)&error, &size) == SOCKET_ERROR) {
      error = WSAGetLastError();
    } else if (error == 0) {
      connected = true;
    }
    // Kept as the last error, so that the caller's failure message reports the connect's own
    // cause.
    WSASetLastError(error);
  }
  // Back to blocking before the socket goes to the caller; failing that counts as a failed
  // connect.
  if (connected && !setNonBlocking(s, false)) connected = false;
  return connected;
}

}  // namespace

int readDecimal(const char* text) {
  while (isBlank(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    // Digits stop adding once the value passes INT_MAX + 1, so it peaks at 21474836489 and fits;
    // the checks below clamp it.
    if (value <= (long long)INT_MAX + 1) value = value * 10 + (*text - '0');
  }
  // Negating 2147483648 gives exactly INT_MIN, so "-2147483648" is kept rather than clamped.
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return (int)value;
}

uint16_t splitStationAddress(char* text) {
  // The last colon, so "a:b:81" leaves host "a:b" and port 81.
  char* colon = strrchr(text, ':');
  if (colon == nullptr) return defaultPort;
  *colon = '\0';
  int port = readDecimal(colon + 1);
  if (port == 0) return defaultPort;
  // Values outside 16 bits wrap: 70000 gives 4464, and -1 gives 65535.
  return (uint16_t)port;
}

bool dottedToAddress(const char* host, uint32_t* address) {
  unsigned parts[4] = {0, 0, 0, 0};
  int part = 0;
  for (const char* p = host; *p != '\0'; ++p) {
    if (*p == '.') {
      // A fourth dot is refused; empty parts stay 0, so "1..2.3" reads as 1.0.2.3.
      if (++part > 3) return false;
    } else if (*p >= '0' && *p <= '9') {
      parts[part] = parts[part] * 10 + (unsigned)(*p - '0');
      // Checked after each digit, so a long run of digits fails before the unsigned value can
      // overflow.
      if (parts[part] > 255) return false;
    } else {
      return false;
    }
  }
  if (part != 3) return false;
  *address = htonl((parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3]);
  return true;
}

bool nameToAddress(const char* host, uint32_t* address) {
  struct hostent* entry = gethostbyname(host);
  if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_length != 4) return false;
  if (entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr) return false;
  memcpy(address, entry->h_addr_list[0], 4);
  return true;
}

int connectStationSocket(const char* addressText, bool printUnknownHost, SOCKET* socketOut) {
  *socketOut = INVALID_SOCKET;
  if (addressText == nullptr || addressText[0] == '\0') return HTTP_UNKNOWN_HOST;

  // A copy, since splitStationAddress writes a terminator into the text at the colon.
  char* host = strdup(addressText);
  if (host == nullptr) return HTTP_UNKNOWN_HOST;
  uint16_t port = splitStationAddress(host);
  uint32_t address = 0;
  // Dotted text is read directly; only other hosts go to the resolver.
  bool known = dottedToAddress(host, &address) || nameToAddress(host, &address);
  free(host);
  if (!known) {
    if (printUnknownHost) httpPrint("!nameToAddress  WSAGetLastError = %d\n", WSAGetLastError());
    return HTTP_UNKNOWN_HOST;
  }

  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    // No socket at all: reported like a failed local bind rather than handed
    // back as a success that fails later.
    httpPrint("socket failed  WSAGetLastError = %d\n", WSAGetLastError());
    return HTTP_BIND_FAILED;
  }

  struct sockaddr_in local;
  memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  // Any local address and port 0, so the system picks the local end.
  local.sin_port = 0;
  if (bind(s, (struct sockaddr*)&local, sizeof local) == SOCKET_ERROR) {
    httpPrint("bind failed  WSAGetLastError = %d\n", WSAGetLastError());
    closesocket(s);
    return HTTP_BIND_FAILED;
  }

  struct sockaddr_in remote;
  memset(&remote, 0, sizeof remote);
  remote.sin_family = AF_INET;
  remote.sin_addr.s_addr = address;
  remote.sin_port = htons(port);
  if (!connectWithinLimits(s, (struct sockaddr*)&remote, sizeof remote)) {
    httpPrint("connect failed  WSAGetLastError = %d\n", WSAGetLastError());
    closesocket(s);
    return HTTP_CONNECT_FAILED;
  }

  *socketOut = s;
  return 0;
}
