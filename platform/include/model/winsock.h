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
//  - nothing works before WSAStartup (WSANOTINITIALISED);
//  - select takes Windows' fd_set (a count and an array of sockets), reports
//    a closed connection as readable and a failed non-blocking connect in the
//    exception set only; a non-blocking connect that is under way fails with
//    WSAEWOULDBLOCK.
//
// The C library declares its own fd_set, timeval and select through
// <stdlib.h>; product code names the Windows types by their other Windows
// names, FD_SET and TIMEVAL, and select then picks ours by its arguments.
// The FD_* macros are replaced by the Windows ones.
#pragma once

#include <sys/select.h>

#include "basetypes.h"

#undef FD_SETSIZE
#undef FD_ZERO
#undef FD_SET
#undef FD_CLR
#undef FD_ISSET
#define FD_SETSIZE 64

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
constexpr int SO_ERROR = 0x1007;
constexpr int SO_LINGER = 0x0080;
constexpr long FIONBIO = (long)0x8004667E;
constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;
constexpr int MSG_PEEK = 0x2;  // recv: look without taking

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
constexpr int WSAENOPROTOOPT = 10042;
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

typedef ULONG u_long;
typedef UINT u_int;
typedef uint16_t u_short;

struct fd_set {
  u_int fd_count;
  SOCKET fd_array[FD_SETSIZE];
};
typedef struct fd_set FD_SET;

struct timeval {
  LONG tv_sec;
  LONG tv_usec;
};
typedef struct timeval TIMEVAL;

struct linger {
  u_short l_onoff;
  u_short l_linger;  // seconds
};
typedef struct linger LINGER;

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
MODEL_API int getsockopt(SOCKET s, int level, int name, char* value, int* length);
MODEL_API int ioctlsocket(SOCKET s, long command, ULONG* argument);
MODEL_API int select(int ignored, fd_set* readable, fd_set* writable, fd_set* exceptional, const TIMEVAL* timeout);
MODEL_API int __WSAFDIsSet(SOCKET s, fd_set* set);
MODEL_API int getsockname(SOCKET s, struct sockaddr* name, int* nameLength);
MODEL_API struct hostent* gethostbyname(const char* name);
MODEL_API uint32_t inet_addr(const char* text);

inline uint16_t htons(uint16_t v) { return (uint16_t)((v << 8) | (v >> 8)); }
inline uint16_t ntohs(uint16_t v) { return htons(v); }
inline uint32_t htonl(uint32_t v) {
  return ((v & 0xffu) << 24) | ((v & 0xff00u) << 8) | ((v >> 8) & 0xff00u) | (v >> 24);
}
inline uint32_t ntohl(uint32_t v) { return htonl(v); }

inline void fdSetAdd(SOCKET s, fd_set* set) {
  for (u_int i = 0; i < set->fd_count; ++i) {
    if (set->fd_array[i] == s) return;
  }
  if (set->fd_count < FD_SETSIZE) set->fd_array[set->fd_count++] = s;
}

}  // namespace wsock

#define FD_ZERO(set) (((wsock::fd_set*)(set))->fd_count = 0)
#define FD_SET(s, set) wsock::fdSetAdd((wsock::SOCKET)(s), (wsock::fd_set*)(set))
#define FD_ISSET(s, set) wsock::__WSAFDIsSet((wsock::SOCKET)(s), (wsock::fd_set*)(set))

using namespace wsock;
