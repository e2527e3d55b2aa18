// Windows Sockets names of the Linux model, over POSIX sockets.
//
// The names live in namespace wsock and are brought in by a using-directive,
// because several of them (socket, send, sockaddr_in, ...) also exist in the
// C library with other behaviour. A translation unit of product code must not
// include the POSIX socket headers beside this one.
//
// Differences kept deliberately close to Windows:
//  - socket functions fail with SOCKET_ERROR / INVALID_SOCKET and leave a
//    Windows Sockets error code (WSAE...) for WSAGetLastError;
//  - send never raises SIGPIPE;
//  - closesocket wakes a receive blocked on the same socket in another thread;
//  - gethostbyname is thread-safe (one result record per thread) and an empty
//    name means this machine;
//  - nothing works before WSAStartup (WSANOTINITIALISED).
#pragma once

#include "basetypes.h"

namespace wsock {

typedef UINT_PTR SOCKET;
constexpr SOCKET INVALID_SOCKET = ~(SOCKET)0;
constexpr int SOCKET_ERROR = -1;

constexpr int AF_INET = 2;
constexpr int SOCK_STREAM = 1;
constexpr int IPPROTO_TCP = 6;
constexpr uint32_t INADDR_ANY = 0;
constexpr uint32_t INADDR_NONE = 0xffffffffu;
constexpr int SOL_SOCKET = 0xffff;
constexpr int SO_REUSEADDR = 0x0004;
constexpr int TCP_NODELAY = 0x0001;
constexpr int SO_RCVTIMEO = 0x1006;
constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;

constexpr int WSABASEERR = 10000;
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

struct in_addr {
  uint32_t s_addr;  // network byte order
};

struct sockaddr {
  uint16_t sa_family;
  char sa_data[14];
};

struct sockaddr_in {
  int16_t sin_family;
  uint16_t sin_port;  // network byte order
  struct in_addr sin_addr;
  char sin_zero[8];
};

struct hostent {
  char* h_name;
  char** h_aliases;
  int16_t h_addrtype;
  int16_t h_length;
  char** h_addr_list;
};

struct WSAData {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
};
typedef WSAData WSADATA;
typedef WSAData* LPWSADATA;

typedef struct sockaddr SOCKADDR;
typedef struct sockaddr_in SOCKADDR_IN;
typedef struct hostent HOSTENT;

MODEL_API int WSAStartup(WORD versionRequested, LPWSADATA data);
MODEL_API int WSACleanup();
MODEL_API int WSAGetLastError();
MODEL_API void WSASetLastError(int error);

MODEL_API SOCKET socket(int family, int type, int protocol);
MODEL_API int bind(SOCKET s, const struct sockaddr* name, int nameLength);
MODEL_API int connect(SOCKET s, const struct sockaddr* name, int nameLength);
MODEL_API int listen(SOCKET s, int backlog);
MODEL_API SOCKET accept(SOCKET s, struct sockaddr* address, int* addressLength);
MODEL_API int send(SOCKET s, const char* buffer, int length, int flags);
MODEL_API int recv(SOCKET s, char* buffer, int length, int flags);
MODEL_API int shutdown(SOCKET s, int how);
MODEL_API int closesocket(SOCKET s);
MODEL_API int setsockopt(SOCKET s, int level, int name, const char* value, int length);
MODEL_API int getsockname(SOCKET s, struct sockaddr* name, int* nameLength);
MODEL_API struct hostent* gethostbyname(const char* name);
MODEL_API uint32_t inet_addr(const char* text);

inline uint16_t htons(uint16_t v) { return (uint16_t)((v << 8) | (v >> 8)); }
inline uint16_t ntohs(uint16_t v) { return htons(v); }
inline uint32_t htonl(uint32_t v) {
  return ((v & 0xffu) << 24) | ((v & 0xff00u) << 8) | ((v >> 8) & 0xff00u) | (v >> 24);
}
inline uint32_t ntohl(uint32_t v) { return htonl(v); }

}  // namespace wsock

using namespace wsock;
