// The tunnel: one record per process, the threads that carry the bytes
// between the driver's service device and the station, and the order in
// which they start and stop. One source for both programs; flavour.h holds
// what differs.
#pragma once

#include "flavour.h"
#include "quenmarHttp.h"
#include "settings.h"
#include "win32api.h"

struct TunnelData {
  SOCKET socket;          // the current tunnel connection; none between connections
  char host[hostCapacity];  // station address text
  char user[userCapacity];
  char password[passwordCapacity];  // in clear text
  HttpResponse response;  // answer to the tunnel's GET
  HANDLE device;          // the service device, opened for overlapped I/O
  HANDLE openEvent;       // signalled by the driver when an application opens the port
  HANDLE readThreadHandle;
  DWORD readThreadId;
  HANDLE readEvent;       // completion of device reads
  HANDLE writeThreadHandle;
  DWORD writeThreadId;
  HANDLE writeEvent;      // completion of device writes
  HANDLE controlEvent;    // completion of WriteHandle, WriteOpened, WriteClosed
  HANDLE pingThreadHandle;
  DWORD pingThreadId;
  DWORD consoleMode;
  HANDLE debugEvent;      // completion of GetDebug; console mode only
  HANDLE debugThreadHandle;
  DWORD debugThreadId;
};

// The stop flags: each written by the stopping side and polled, without a
// lock, by the thread that it ends.
extern volatile LONG readStop;   // ends readThread and pingThread
extern volatile LONG writeStop;  // ends writeThread
extern volatile LONG debugStop;  // ends debugThread

inline bool flagSet(volatile LONG* flag) { return __atomic_load_n(flag, __ATOMIC_ACQUIRE) != 0; }
inline void setFlag(volatile LONG* flag, LONG value) { __atomic_store_n(flag, value, __ATOMIC_RELEASE); }

// Sets readStop, and wakes pingThread from its pause at once (the end of a
// connection, and the next open, then never wait for a pause).
void setReadStop();
// The station connection has gone while the application still uses it: the
// station closed or reset it, a send failed, or the station took nothing
// for the stall limit. Says so once per connection ("connection to the
// station lost: " and the cause), and ends readThread, pingThread and the
// pump; the pump's end takes the connection down, and WriteClosed then tells
// the driver, which fails the application's requests until it closes the
// port. Called by readThread and by the pump.
void connectionLost(TunnelData* data, const char* causeFormat, ...) __attribute__((format(printf, 2, 3)));
// Waits up to ms, or until readStop is set.
void pauseUnlessReadStop(DWORD ms);
// Whether the last connection to the station ended less than ms ago.
bool tunnelClosedWithin(DWORD ms);

// Limits of the waits on the station (see the README); tests shorten them.
struct StationLimits {
  DWORD tunnelAnswerMs;  // the tunnel GET: connect, request and answer (20 s)
  DWORD keepAliveMs;     // one keep-alive: connect, request and answer, within its period (3 s)
  DWORD sendStallMs;     // a station that takes no tunnel byte for this long has gone (30 s)
};
extern StationLimits stationLimits;
// How often a wait on the tunnel socket looks at the stop flags.
const DWORD socketSliceMs = 100;

// Whether debugThread runs: in console mode, and in service mode when asked.
bool debugTextShown(const TunnelData* data);

// Start and stop; each flavour also names them its own way (names.h:
// broxStart/dormestStart, broxStop/dormestStop).
int tunnelStart(TunnelData* data);
int tunnelStop(TunnelData* data);
// Clears readStop and starts readThread and pingThread for a new connection.
void startConnectionThreads(TunnelData* data);
void stopWriteThread(TunnelData* data);
void stopReadThread(TunnelData* data);
void stopDebugThread(TunnelData* data);

// The thread bodies; the argument is the record.
DWORD WINAPI writeThread(LPVOID data);
DWORD WINAPI readThread(LPVOID data);
DWORD WINAPI debugThread(LPVOID data);
DWORD WINAPI pingThread(LPVOID data);

// printf to standard output, flushed at once so that a console shows the
// line when it happens.
void tunnelPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A failure's console text: printed as tunnelPrint prints in console mode;
// in service mode, where the edition keeps a journal, one journal line.
void tunnelFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A connection event (the station's answer, the tunnel's end): a journal
// line in service mode, nothing in console mode, whose texts stay as they are.
void tunnelEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes one journal line on standard error. A failure's line that repeats
// one of the last two failures, within a second and with no other line
// between, is counted instead; the count is written before the next line.
void journalWrite(const char* line, bool failure);
// Called by serviceMain: from now on the process runs as a service.
void tunnelServiceMode();

// The flavour's own names of the routines above.
#include "names.h"
