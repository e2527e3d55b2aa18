// Windows Sockets over POSIX sockets (see model/winsock.h for what is kept).
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <time.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

// The POSIX headers define several of the Windows names as macros with Linux
// values; keep the Linux values under names of their own, then drop the macros
// so that the model's declarations below carry the Windows values.
namespace posix {
// Captured while the POSIX macros still hold the Linux values. After the #undefs below, these
// names are the only way to reach those values.
constexpr int afInet = AF_INET;
constexpr int sockStream = SOCK_STREAM;
constexpr int ipprotoTcp = IPPROTO_TCP;
constexpr int solSocket = SOL_SOCKET;
constexpr int soReuseAddr = SO_REUSEADDR;
constexpr int tcpNoDelay = TCP_NODELAY;
constexpr int soRcvTimeo = SO_RCVTIMEO;
constexpr int soError = SO_ERROR;
constexpr int soLinger = SO_LINGER;
constexpr int msgPeek = MSG_PEEK;
}  // namespace posix
#undef AF_INET
#undef SOCK_STREAM
#undef IPPROTO_TCP
#undef SOL_SOCKET
#undef SO_REUSEADDR
#undef TCP_NODELAY
#undef SO_RCVTIMEO
#undef SO_ERROR
#undef SO_LINGER
#undef INADDR_ANY
#undef INADDR_NONE
#undef htons
#undef ntohs
#undef htonl
#undef ntohl

#include "model/winsock.h"

namespace {

// Counts WSAStartup calls not yet matched by WSACleanup. While it is 0, every call here that
// checks started fails with WSANOTINITIALISED; the error calls, __WSAFDIsSet and inet_addr do not
// check it.
std::atomic<int> startupCount{0};

// Maps an errno value to a Windows Sockets code. A descriptor that is not open reads as
// WSAENOTSOCK, EPIPE reads as WSAECONNRESET, and any errno not listed becomes WSAEINVAL.
int errnoToWsa(int e) {
  switch (e) {
    case EINTR: return wsock::WSAEINTR;
    case EBADF: return wsock::WSAENOTSOCK;
    case EACCES: case EPERM: return wsock::WSAEACCES;
    case EFAULT: return wsock::WSAEFAULT;
    case EINVAL: return wsock::WSAEINVAL;
    case EMFILE: case ENFILE: return wsock::WSAEMFILE;
    case EWOULDBLOCK: return wsock::WSAEWOULDBLOCK;
    case EINPROGRESS: return wsock::WSAEINPROGRESS;
    case EALREADY: return wsock::WSAEALREADY;
    case ENOTSOCK: return wsock::WSAENOTSOCK;
    case EMSGSIZE: return wsock::WSAEMSGSIZE;
    case EPROTONOSUPPORT: return wsock::WSAEPROTONOSUPPORT;
    case EAFNOSUPPORT: return wsock::WSAEAFNOSUPPORT;
    case EADDRINUSE: return wsock::WSAEADDRINUSE;
    case EADDRNOTAVAIL: return wsock::WSAEADDRNOTAVAIL;
    case ENETDOWN: return wsock::WSAENETDOWN;
    case ENETUNREACH: return wsock::WSAENETUNREACH;
    case ECONNABORTED: return wsock::WSAECONNABORTED;
    case ECONNRESET: return wsock::WSAECONNRESET;
    case EPIPE: return wsock::WSAECONNRESET;
    case ENOBUFS: case ENOMEM: return wsock::WSAENOBUFS;
    case EISCONN: return wsock::WSAEISCONN;
    case ENOTCONN: return wsock::WSAENOTCONN;
    case ESHUTDOWN: return wsock::WSAESHUTDOWN;
    case ETIMEDOUT: return wsock::WSAETIMEDOUT;
    case ECONNREFUSED: return wsock::WSAECONNREFUSED;
    case EHOSTUNREACH: return wsock::WSAEHOSTUNREACH;
    default: return wsock::WSAEINVAL;
  }
}

// Stores the mapping of the current errno as the last error and returns result, so a failing POSIX
// call can be answered in one expression. It must run before anything else can change errno.
int fail(int result) {
  SetLastError((DWORD)errnoToWsa(errno));
  return result;
}

// recv uses this to tell a time-out from a would-block, since both come back as EAGAIN.
bool nonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

// getpeername succeeds only once a connection is established. select uses this to tell a failed
// connect from an error on a live connection.
bool connected(int fd) {
  ::sockaddr_in peer;
  socklen_t length = sizeof peer;
  return ::getpeername(fd, reinterpret_cast<::sockaddr*>(&peer), &length) == 0;
}

// A monotonic clock, so a change to the wall clock neither shortens nor stretches a select
// time-out.
int64_t nowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

bool started() {
  if (startupCount.load() > 0) return true;
  SetLastError(wsock::WSANOTINITIALISED);
  return false;
}

// A SOCKET above 0x7fffffff cannot be a descriptor and becomes -1. The POSIX call then rejects it
// with EBADF, which is reported as WSAENOTSOCK.
int toFd(wsock::SOCKET s) {
  return s > (wsock::SOCKET)0x7fffffff ? -1 : (int)s;
}

// Our sockaddr_in is laid out like the POSIX one for AF_INET, but the two are
// converted field by field so that nothing depends on that.
bool toPosix(const wsock::sockaddr* name, int nameLength, ::sockaddr_in* out) {
  // A name shorter than a sockaddr_in, or of another family, is refused; bind and connect report
  // that as WSAEFAULT.
  if (name == nullptr || nameLength < (int)sizeof(wsock::sockaddr_in)) return false;
  const auto* in = reinterpret_cast<const wsock::sockaddr_in*>(name);
  if (in->sin_family != wsock::AF_INET) return false;
  std::memset(out, 0, sizeof *out);
  out->sin_family = posix::afInet;
  out->sin_port = in->sin_port;
  out->sin_addr.s_addr = in->sin_addr.s_addr;
  return true;
}

void fromPosix(const ::sockaddr_in& in, wsock::sockaddr* name, int* nameLength) {
  // A missing or too short output buffer is left untouched, and so is its length, and no error is
  // raised.
  if (name == nullptr || nameLength == nullptr || *nameLength < (int)sizeof(wsock::sockaddr_in)) return;
  auto* out = reinterpret_cast<wsock::sockaddr_in*>(name);
  std::memset(out, 0, sizeof *out);
  out->sin_family = wsock::AF_INET;
  out->sin_port = in.sin_port;
  out->sin_addr.s_addr = in.sin_addr.s_addr;
  *nameLength = (int)sizeof(wsock::sockaddr_in);
}

// One result record per thread, as Windows keeps it.
struct HostResult {
  // name holds 255 characters and a terminating zero. addresses holds up to 16 IPv4 addresses in
  // network order, and addressList has one more slot for the null that ends it.
  char name[256];
  char* aliases[1];
  uint32_t addresses[16];
  char* addressList[17];
  wsock::hostent entry;
};
// Each gethostbyname call on a thread overwrites that thread's previous answer. The returned
// pointer stays valid until then.
thread_local HostResult hostResult;

}  // namespace

namespace wsock {

int WSAStartup(WORD versionRequested, LPWSADATA data) {
  // Any requested version is accepted and echoed in wVersion, with 2.2 as the highest. Each call
  // adds one to the count that WSACleanup takes back.
  if (data == nullptr) return WSAEFAULT;
  std::memset(data, 0, sizeof *data);
  data->wVersion = versionRequested;
  data->wHighVersion = MAKEWORD(2, 2);
  std::strcpy(data->szDescription, "WinSock 2.0 (Linux model)");
  std::strcpy(data->szSystemStatus, "Running");
  startupCount.fetch_add(1);
  return 0;
}

int WSACleanup() {
  int count = startupCount.load();
  // Takes one off the count unless it is already 0. A failed exchange reloads count with the
  // current value and tests again, so two cleanups racing for the last start leave the count at 0,
  // and one of them fails.
  while (count > 0 && !startupCount.compare_exchange_weak(count, count - 1)) {
  }
  if (count <= 0) {
    SetLastError(WSANOTINITIALISED);
    return SOCKET_ERROR;
  }
  return 0;
}

int WSAGetLastError() { return (int)GetLastError(); }

void WSASetLastError(int error) { SetLastError((DWORD)error); }

SOCKET socket(int family, int type, int protocol) {
  if (!started()) return INVALID_SOCKET;
  if (family != AF_INET) {
    SetLastError(WSAEAFNOSUPPORT);
    return INVALID_SOCKET;
  }
  // Only stream sockets get close-on-exec. Any other type, and the protocol, go to the POSIX call
  // as given.
  int fd = ::socket(posix::afInet, type == SOCK_STREAM ? posix::sockStream | SOCK_CLOEXEC : type, protocol);
  // fail is called only to set the last error; the comma expression then answers INVALID_SOCKET.
  if (fd < 0) return (fail(0), INVALID_SOCKET);
  return (SOCKET)fd;
}

int bind(SOCKET s, const struct sockaddr* name, int nameLength) {
  if (!started()) return SOCKET_ERROR;
  ::sockaddr_in address;
  if (!toPosix(name, nameLength, &address)) {
    SetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  if (::bind(toFd(s), reinterpret_cast<::sockaddr*>(&address), sizeof address) != 0) return fail(SOCKET_ERROR);
  return 0;
}

int connect(SOCKET s, const struct sockaddr* name, int nameLength) {
  if (!started()) return SOCKET_ERROR;
  ::sockaddr_in address;
  if (!toPosix(name, nameLength, &address)) {
    SetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  int rc;
  do {
    rc = ::connect(toFd(s), reinterpret_cast<::sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  // Windows says a non-blocking connect under way "would block".
  if (rc != 0 && errno == EINPROGRESS) {
    // Completion then shows through select: as writable when the socket connects, or as
    // exceptional when the connect fails.
    SetLastError(WSAEWOULDBLOCK);
    return SOCKET_ERROR;
  }
  if (rc != 0) return fail(SOCKET_ERROR);
  return 0;
}

int listen(SOCKET s, int backlog) {
  if (!started()) return SOCKET_ERROR;
  if (::listen(toFd(s), backlog) != 0) return fail(SOCKET_ERROR);
  return 0;
}

SOCKET accept(SOCKET s, struct sockaddr* address, int* addressLength) {
  if (!started()) return INVALID_SOCKET;
  ::sockaddr_in peer;
  socklen_t peerLength = sizeof peer;
  int fd;
  do {
    // Accepted sockets are close-on-exec like those from socket, and an interrupted wait is
    // restarted.
    fd = ::accept4(toFd(s), reinterpret_cast<::sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return (fail(0), INVALID_SOCKET);
  fromPosix(peer, address, addressLength);
  return (SOCKET)fd;
}

int send(SOCKET s, const char* buffer, int length, int flags) {
  if (!started()) return SOCKET_ERROR;
  if (length < 0) {
    SetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a send on a connection the peer closed into EPIPE, answered as
    // WSAECONNRESET, instead of a SIGPIPE that would end the process.
    n = ::send(toFd(s), buffer, (size_t)length, flags | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail(SOCKET_ERROR);
  return (int)n;
}

int recv(SOCKET s, char* buffer, int length, int flags) {
  if (!started()) return SOCKET_ERROR;
  if (length < 0) {
    SetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  ssize_t n;
  do {
    // Only MSG_PEEK is translated; any other flags the caller passes are dropped.
    n = ::recv(toFd(s), buffer, (size_t)length, (flags & wsock::MSG_PEEK) != 0 ? posix::msgPeek : 0);
  } while (n < 0 && errno == EINTR);
  // On a blocking socket, EAGAIN means the SO_RCVTIMEO limit passed, so it is answered as
  // WSAETIMEDOUT. A non-blocking socket keeps WSAEWOULDBLOCK.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !nonBlocking(toFd(s))) {
    SetLastError(WSAETIMEDOUT);  // the receive time-out passed
    return SOCKET_ERROR;
  }
  if (n < 0) return fail(SOCKET_ERROR);
  return (int)n;
}

int shutdown(SOCKET s, int how) {
  if (!started()) return SOCKET_ERROR;
  // A how other than SD_RECEIVE or SD_SEND shuts down both directions.
  int posixHow = how == SD_RECEIVE ? SHUT_RD : how == SD_SEND ? SHUT_WR : SHUT_RDWR;
  if (::shutdown(toFd(s), posixHow) != 0) return fail(SOCKET_ERROR);
  return 0;
}

int closesocket(SOCKET s) {
  if (!started()) return SOCKET_ERROR;
  int fd = toFd(s);
  // On Linux a close alone leaves a receive in another thread blocked;
  // Windows ends it. The shutdown gives the Windows behaviour.
  ::shutdown(fd, SHUT_RDWR);
  // The answer depends only on the close; the shutdown's result is not looked at.
  if (::close(fd) != 0) return fail(SOCKET_ERROR);
  return 0;
}

int setsockopt(SOCKET s, int level, int name, const char* value, int length) {
  if (!started()) return SOCKET_ERROR;
  int posixLevel = level;
  int posixName = name;
  if (level == SOL_SOCKET && name == SO_RCVTIMEO) {
    // A DWORD of milliseconds; 0 waits for ever. A receive that times out
    // fails with WSAETIMEDOUT.
    DWORD ms = 0;
    if (value == nullptr || length < (int)sizeof ms) {
      SetLastError(WSAEFAULT);
      return SOCKET_ERROR;
    }
    // 2500 ms, for example, becomes 2 seconds and 500000 microseconds. 0 becomes a zero timeval,
    // which POSIX also takes as no limit.
    std::memcpy(&ms, value, sizeof ms);
    ::timeval limit = {(time_t)(ms / 1000), (suseconds_t)(ms % 1000) * 1000};
    if (::setsockopt(toFd(s), posix::solSocket, posix::soRcvTimeo, &limit, sizeof limit) != 0) return fail(SOCKET_ERROR);
    return 0;
  }
  if (level == SOL_SOCKET && name == SO_LINGER) {
    // Windows' linger has two u_shorts; a time of 0 with l_onoff makes the
    // close abortive (a reset, unsent bytes dropped).
    wsock::linger given;
    if (value == nullptr || length < (int)sizeof given) {
      SetLastError(WSAEFAULT);
      return SOCKET_ERROR;
    }
    // The two u_shorts are widened into the POSIX linger's ints, and any nonzero l_onoff becomes
    // 1.
    std::memcpy(&given, value, sizeof given);
    ::linger posixLinger = {given.l_onoff != 0 ? 1 : 0, (int)given.l_linger};
    if (::setsockopt(toFd(s), posix::solSocket, posix::soLinger, &posixLinger, sizeof posixLinger) != 0) {
      return fail(SOCKET_ERROR);
    }
    return 0;
  }
  // Apart from the two options above, only SO_REUSEADDR and TCP_NODELAY are known; any other
  // option fails with WSAEINVAL.
  if (level == SOL_SOCKET && name == SO_REUSEADDR) {
    posixLevel = posix::solSocket;
    posixName = posix::soReuseAddr;
  } else if (level == IPPROTO_TCP && name == TCP_NODELAY) {
    posixLevel = posix::ipprotoTcp;
    posixName = posix::tcpNoDelay;
  } else {
    SetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  int flag = 0;
  if (value == nullptr || length < 1) {
    SetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  // Windows accepts a BOOL or a single byte for these options.
  if (length >= (int)sizeof(int)) {
    // A length of 4 or more reads an int, and a shorter one reads its first byte. Either way the
    // flag is then made 0 or 1.
    std::memcpy(&flag, value, sizeof flag);
  } else {
    flag = value[0] != 0;
  }
  flag = flag != 0;
  if (::setsockopt(toFd(s), posixLevel, posixName, &flag, sizeof flag) != 0) return fail(SOCKET_ERROR);
  return 0;
}

int getsockopt(SOCKET s, int level, int name, char* value, int* length) {
  if (!started()) return SOCKET_ERROR;
  // Only SO_ERROR is answered. A caller reads it after select reports that a non-blocking connect
  // has ended.
  if (level != SOL_SOCKET || name != SO_ERROR) {
    SetLastError(WSAENOPROTOOPT);
    return SOCKET_ERROR;
  }
  if (value == nullptr || length == nullptr || *length < (int)sizeof(int)) {
    SetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(toFd(s), posix::solSocket, posix::soError, &error, &size) != 0) return fail(SOCKET_ERROR);
  // The pending POSIX error is handed back as a Windows Sockets code, and 0 stays 0.
  int wsaError = error == 0 ? 0 : errnoToWsa(error);
  std::memcpy(value, &wsaError, sizeof wsaError);
  *length = (int)sizeof wsaError;
  return 0;
}

int ioctlsocket(SOCKET s, long command, ULONG* argument) {
  if (!started()) return SOCKET_ERROR;
  // Only FIONBIO is supported. A nonzero argument sets O_NONBLOCK, zero clears it, and the other
  // status flags are kept.
  if (command != FIONBIO) {
    SetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  if (argument == nullptr) {
    SetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  int fd = toFd(s);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return fail(SOCKET_ERROR);
  flags = *argument != 0 ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  if (::fcntl(fd, F_SETFL, flags) != 0) return fail(SOCKET_ERROR);
  return 0;
}

int __WSAFDIsSet(SOCKET s, fd_set* set) {
  // A linear scan of the Windows-style array; a null set contains nothing.
  for (u_int i = 0; set != nullptr && i < set->fd_count; ++i) {
    if (set->fd_array[i] == s) return 1;
  }
  return 0;
}

int select(int, fd_set* readable, fd_set* writable, fd_set* exceptional, const TIMEVAL* timeout) {
  if (!started()) return SOCKET_ERROR;
  // Windows fd_sets are arrays of SOCKETs rather than bitmaps, so each entry becomes one pollfd,
  // and which records the set it came from. A socket in two sets is polled twice, once for each
  // interest.
  fd_set* sets[3] = {readable, writable, exceptional};
  const short interest[3] = {POLLIN, POLLOUT, POLLPRI};
  ::pollfd polled[3 * FD_SETSIZE];
  int which[3 * FD_SETSIZE];
  int count = 0;
  for (int k = 0; k < 3; ++k) {
    for (u_int i = 0; sets[k] != nullptr && i < sets[k]->fd_count && i < FD_SETSIZE; ++i) {
      polled[count] = {toFd(sets[k]->fd_array[i]), interest[k], 0};
      which[count++] = k;
    }
  }
  // When every set is empty or null, the call fails with WSAEINVAL without waiting.
  if (count == 0) {
    SetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  // Microseconds are rounded up to whole milliseconds: 1 second and 1500 microseconds wait 1000 +
  // 2 = 1002 ms. A null timeout waits without end (-1).
  int64_t limit = timeout == nullptr ? -1 : (int64_t)timeout->tv_sec * 1000 + (timeout->tv_usec + 999) / 1000;
  int64_t deadline = nowMs() + limit;
  int rc;
  for (;;) {
    // After an interrupted poll, the wait resumes with only the time left before the deadline,
    // never a negative time.
    int left = limit < 0 ? -1 : (int)std::max<int64_t>(0, deadline - nowMs());
    rc = ::poll(polled, (nfds_t)count, left);
    if (rc >= 0 || errno != EINTR) break;
  }
  if (rc < 0) return fail(SOCKET_ERROR);

  // The sets are emptied only now, after their entries were copied into polled, and are then
  // refilled with the ready sockets.
  for (int k = 0; k < 3; ++k) {
    if (sets[k] != nullptr) sets[k]->fd_count = 0;
  }
  int ready = 0;
  for (int i = 0; i < count; ++i) {
    short events = polled[i].revents;
    // An error on a socket with no peer is a failed connect, which is reported as exceptional and
    // not as writable.
    bool failedConnect = (events & POLLERR) != 0 && !connected(polled[i].fd);
    bool hit = false;
    switch (which[i]) {
      case 0: hit = (events & (POLLIN | POLLHUP | POLLERR)) != 0; break;  // a closed connection reads as 0
      case 1: hit = (events & POLLOUT) != 0 && !failedConnect; break;
      default: hit = (events & POLLPRI) != 0 || failedConnect; break;
    }
    if (hit) {
      fdSetAdd((SOCKET)polled[i].fd, sets[which[i]]);
      // ready counts set entries, so a socket that is ready in two sets counts twice.
      ++ready;
    }
  }
  return ready;
}

int getsockname(SOCKET s, struct sockaddr* name, int* nameLength) {
  if (!started()) return SOCKET_ERROR;
  // Unlike in accept, a buffer that is too short is an error here.
  if (name == nullptr || nameLength == nullptr || *nameLength < (int)sizeof(sockaddr_in)) {
    SetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  ::sockaddr_in address;
  socklen_t length = sizeof address;
  if (::getsockname(toFd(s), reinterpret_cast<::sockaddr*>(&address), &length) != 0) return fail(SOCKET_ERROR);
  fromPosix(address, name, nameLength);
  return 0;
}

struct hostent* gethostbyname(const char* name) {
  if (!started()) return nullptr;
  if (name == nullptr) {
    SetLastError(WSAEFAULT);
    return nullptr;
  }
  HostResult& r = hostResult;
  // Clearing the record also terminates r.name: gethostname and strncpy are given one byte less
  // than the buffer, so the zeroed last byte ends even a name that was cut.
  std::memset(&r, 0, sizeof r);
  // Windows answers an empty name with this machine's addresses.
  if (name[0] == '\0') {
    if (::gethostname(r.name, sizeof r.name - 1) != 0) std::strcpy(r.name, "localhost");
  } else {
    std::strncpy(r.name, name, sizeof r.name - 1);
  }

  ::addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  // Only IPv4 stream results are requested, so each address comes back once per protocol at most.
  hints.ai_family = posix::afInet;
  hints.ai_socktype = posix::sockStream;
  ::addrinfo* list = nullptr;
  int rc = ::getaddrinfo(r.name, nullptr, &hints, &list);
  if (rc != 0) {
    // getaddrinfo's error codes become the Windows Sockets resolver codes, and any other failure
    // becomes WSAHOST_NOT_FOUND.
    switch (rc) {
      case EAI_AGAIN: SetLastError(WSATRY_AGAIN); break;
      case EAI_FAIL: SetLastError(WSANO_RECOVERY); break;
#ifdef EAI_NODATA
      case EAI_NODATA: SetLastError(WSANO_DATA); break;
#endif
      case EAI_MEMORY: SetLastError(WSAENOBUFS); break;
      default: SetLastError(WSAHOST_NOT_FOUND); break;
    }
    return nullptr;
  }
  int count = 0;
  // Keeps up to 16 distinct addresses in the order they were returned, skipping repeats.
  for (::addrinfo* a = list; a != nullptr && count < 16; a = a->ai_next) {
    if (a->ai_family != posix::afInet || a->ai_addr == nullptr) continue;
    uint32_t address = reinterpret_cast<::sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
    bool seen = false;
    for (int i = 0; i < count; ++i) seen = seen || r.addresses[i] == address;
    if (!seen) r.addresses[count++] = address;
  }
  ::freeaddrinfo(list);
  // A name that resolved to no IPv4 address gives WSANO_DATA.
  if (count == 0) {
    SetLastError(WSANO_DATA);
    return nullptr;
  }
  // Each list entry points at 4 bytes in network order inside this thread's record, as h_length
  // states.
  for (int i = 0; i < count; ++i) r.addressList[i] = reinterpret_cast<char*>(&r.addresses[i]);
  r.addressList[count] = nullptr;
  r.aliases[0] = nullptr;
  r.entry.h_name = r.name;
  r.entry.h_aliases = r.aliases;
  r.entry.h_addrtype = AF_INET;
  r.entry.h_length = 4;
  r.entry.h_addr_list = r.addressList;
  return &r.entry;
}

uint32_t inet_addr(const char* text) {
  ::in_addr address;
  // inet_aton also accepts shortened forms such as "127.1". Text it cannot parse, or a null
  // pointer, gives INADDR_NONE.
  if (text == nullptr || ::inet_aton(text, &address) == 0) return INADDR_NONE;
  return address.s_addr;
}

}  // namespace wsock
