/* quenmarHttp: the HTTP/1.0 client of the tunnel services.
 *
 * Turns a station address ("host" or "host:port") into a connected TCP socket,
 * writes requests with Basic authorization and reads the status line and the
 * header lines of an answer, leaving every byte after the blank line on the
 * socket for the caller. Sockets, response records and header lists belong to
 * the caller; what the library allocates goes back through its own release
 * functions. The caller starts the socket layer (WSAStartup) beforehand.
 */
#ifndef QUENMAR_HTTP_H
#define QUENMAR_HTTP_H

#include <stdint.h>

#include "win32api.h"

#ifdef QUENMARHTTP_BUILD
#  define QUENMARHTTP_API PLATFORM_EXPORT
#else
#  define QUENMARHTTP_API PLATFORM_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One header of an answer; the node and its two strings are the library's. */
typedef struct HeaderField {
  char* name;
  char* value;
  struct HeaderField* next;
} HeaderField;

/* The caller's record of an answer, filled by readResponse. */
typedef struct HttpResponse {
  char version[16];     /* first token of the status line */
  int32_t status;       /* decimal value of the second token */
  char reason[32];      /* rest of the status line */
  HeaderField* headers; /* in arrival order; none without header lines */
} HttpResponse;

/* Result codes of the connect functions; 0 or an HTTP status means success. */
#define HTTP_UNKNOWN_HOST (-50)
#define HTTP_BIND_FAILED (-51)
#define HTTP_CONNECT_FAILED (-52)
#define HTTP_EXCHANGE_FAILED (-53)

/* Connects a TCP socket to the station address. path, user and password are
 * accepted and not used. Returns 0 with the socket, or -50, -51, -52. */
QUENMARHTTP_API int openHttpSocket(const char* address, const char* path, const char* user,
                                   const char* password, SOCKET* socketOut);

/* Connects, sends a GET for path and reads the answer's status line and
 * headers. Returns the answer's status (200 or any other) with the socket
 * open, or -50 to -53 with nothing left open. */
QUENMARHTTP_API int httpConnect(const char* address, const char* path, const char* user,
                                const char* password, HeaderField* extraHeaders, SOCKET* socketOut,
                                HttpResponse* response);

/* Sends "method path HTTP/1.0", User-Agent, Authorization, the extra headers
 * from the list head onwards, and the blank line. 1 when sent, 0 when not. */
QUENMARHTTP_API int writeRequest(SOCKET socket, const char* method, const char* path,
                                 HeaderField* extraHeaders, const char* user, const char* password);

/* Reads the status line and header lines, a line per receive (a look at what
 * has come, then a receive up to its first line end), so that the next byte
 * on the socket is the first after the blank line. 1 or 0. */
QUENMARHTTP_API int readResponse(SOCKET socket, HttpResponse* response);

/* Releases the response's header list; the record itself stays the caller's. */
QUENMARHTTP_API void freeResponse(HttpResponse* response);

/* A new node with copies of name and value; none when out of memory. */
QUENMARHTTP_API HeaderField* newHeaderField(const char* name, const char* value);

/* Puts a new node in front of *head and makes it the head. Returns the new
 * head, or none (and the list unchanged) when out of memory. */
QUENMARHTTP_API HeaderField* addHeaderField(HeaderField** head, const char* name, const char* value);

/* Releases every node from first onwards, with their strings. */
QUENMARHTTP_API void freeHeaderList(HeaderField* first);

/* A constant text for a result code of the connect functions. */
QUENMARHTTP_API const char* getErrorMessage(int code);

/* Base64 (standard alphabet, padding, no line breaks). The output buffer is
 * allocated by the library and released with base64Free. */
QUENMARHTTP_API int base64Encode(const unsigned char* data, int count, char** text);
QUENMARHTTP_API int base64Decode(const char* text, int length, unsigned char** data);
QUENMARHTTP_API void base64Free(void* buffer);

/* Additions of this library to the functions above. */

/* Waits up to `milliseconds` for s: 1 when it can be read (or its
 * connection has ended), or, with `writing`, written (or its connect has
 * failed); 0 when the time passed first; -1 on an error. */
QUENMARHTTP_API int socketReady(SOCKET s, int writing, DWORD milliseconds);

/* Limits for the calling thread's use of the library until httpClearLimits:
 * connecting, sending and receiving fail once `milliseconds` have passed
 * since this call (last error WSAETIMEDOUT), or as soon as *stop is non-zero
 * (WSAEINTR; stop may be none). Without limits every call may block for as
 * long as the station wants. */
QUENMARHTTP_API void httpSetLimits(DWORD milliseconds, volatile LONG* stop);
QUENMARHTTP_API void httpClearLimits(void);

#ifdef __cplusplus
}
#endif

#endif
