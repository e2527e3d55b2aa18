// The stress harness both drivers' tests share: a payload goes each way
// between the application and the service (an application writer and a
// service reader, a service writer and an application reader) while three
// other threads do random acts that carry none of it: open and close
// handles, cancel, wait, poke at both devices. The model's verifier checks
// that every request completes exactly once; the flavour's test checks
// that the payload arrived exactly as sent.
//
// The payload's own requests are never cancelled: a read cancelled after
// bytes were copied into it discards them by design, so cancellation is
// exercised on the requests that carry nothing of it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "contract.h"
#include "requests.h"

namespace stress {

struct Run {
  std::chrono::steady_clock::time_point deadline;
  std::atomic<bool> payloadDone{false};
  std::atomic<int> acts{0};

  explicit Run(std::chrono::seconds bound) : deadline(std::chrono::steady_clock::now() + bound) {}
  bool timeLeft() const { return std::chrono::steady_clock::now() < deadline; }
  // The milliseconds to the deadline, at least 1: a wait bounded by it.
  DWORD msLeft() const {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return (DWORD)std::max<long long>(ms.count(), 1);
  }

  // Runs the four payload bodies to their ends, with three threads doing
  // `act` (each with its own random sequence) until then; then checks that
  // all ended before the deadline and that the acts really ran beside them.
  void carry(std::function<void()> applicationWriter, std::function<void()> serviceReader,
             std::function<void()> serviceWriter, std::function<void()> applicationReader,
             std::function<void(std::mt19937&)> act) {
    std::thread payload[] = {std::thread(applicationWriter), std::thread(serviceReader), std::thread(serviceWriter),
                             std::thread(applicationReader)};
    std::vector<std::thread> others;
    for (unsigned seed : {7u, 8u, 9u}) {
      others.emplace_back([this, seed, &act] {
        std::mt19937 random(seed);
        while (!payloadDone) {
          act(random);
          ++acts;
        }
      });
    }
    for (auto& t : payload) t.join();
    payloadDone = true;
    for (auto& t : others) t.join();
    EXPECT_TRUE(timeLeft()) << "the payload did not arrive in time";
    EXPECT_GT(acts.load(), 100) << "the other threads hardly ran beside the payload";
  }
};

// What one side's reads returned while several threads wrote to the other
// side at once.
struct ManyWriters {
  std::vector<DWORD> readCounts;  // of each read that succeeded, in completion order
  size_t bytes = 0;
};

// `writers` threads each make `each` 1-byte writes on `from`, one after
// another, so that several writes are queued at once (a program with more
// than one writing thread), while this thread keeps `inFlight` reads of
// `readSize` outstanding on `to`, as the service keeps its, until the
// writers' bytes have all come or the run's time is up. A read that fails
// (a time-out) is left out of the counts.
inline ManyWriters severalWritersAtOnce(Run& run, HANDLE from, HANDLE to, int writers, int each, int inFlight,
                                        DWORD readSize) {
  std::vector<std::thread> writing;
  for (int w = 0; w < writers; ++w) {
    writing.emplace_back([&, w] {
      for (int i = 0; i < each && run.timeLeft(); ++i) {
        driverio::Request write;
        write.write(from, std::string(1, (char)('a' + w)));
        if (WaitForSingleObject(write.o.ov.hEvent, run.msLeft()) != WAIT_OBJECT_0) CancelIo(from);
        DWORD n = 0;
        EXPECT_TRUE(GetOverlappedResult(from, &write.o.ov, &n, TRUE));
      }
    });
  }
  ManyWriters got;
  const size_t total = (size_t)writers * (size_t)each;
  std::vector<driverio::Request> reads((size_t)inFlight);
  for (driverio::Request& r : reads) r.read(to, readSize);
  for (size_t oldest = 0; got.bytes < total && run.timeLeft(); oldest = (oldest + 1) % reads.size()) {
    driverio::Request& r = reads[oldest];
    if (WaitForSingleObject(r.o.ov.hEvent, run.msLeft()) != WAIT_OBJECT_0) break;
    DWORD n = 0;
    if (GetOverlappedResult(to, &r.o.ov, &n, FALSE)) {
      got.readCounts.push_back(n);
      got.bytes += n;
    }
    r.read(to, readSize);
  }
  CancelIo(to);
  for (driverio::Request& r : reads) {
    DWORD n = 0;
    GetOverlappedResult(to, &r.o.ov, &n, TRUE);
  }
  for (std::thread& t : writing) t.join();
  return got;
}

// severalWritersAtOnce each way: 4 threads of 3000 writes with 8 reads of
// `readSize` outstanding, the application's threads to the service, then
// the service's to the application; `check` looks at each way's reads.
const size_t bytesFromWriters = 4 * 3000;
inline void severalWritersEachWay(Run& run, HANDLE port, HANDLE service, DWORD readSize,
                                  const std::function<void(const char* way, const ManyWriters&)>& check) {
  struct Way {
    const char* name;
    HANDLE from, to;
  };
  for (const Way& w : {Way{"to the service", port, service}, Way{"to the application", service, port}}) {
    check(w.name, severalWritersAtOnce(run, w.from, w.to, 4, 3000, 8, readSize));
  }
}

// Reads that completed with nothing.
inline long emptyReads(const ManyWriters& got) {
  return (long)std::count(got.readCounts.begin(), got.readCounts.end(), 0u);
}

// Acts both drivers take the same way.

// Another application handle with a read of no bytes, cancelled or not, then
// closed: the close does not wait for the request, whose record must
// outlive it.
inline void extraApplicationHandle(const char* portPath, std::mt19937& random) {
  HANDLE extra = driverio::openFile(portPath);
  ASSERT_NE(extra, INVALID_HANDLE_VALUE);
  driverio::Request read;
  read.read(extra, 0);
  if (random() % 2) CancelIo(extra);
  CloseHandle(extra);
  EXPECT_EQ(WaitForSingleObject(read.o.ov.hEvent, 10000), WAIT_OBJECT_0);
}

// Another service handle with a read of no bytes, then closed.
inline void extraServiceHandle(const char* servicePath) {
  HANDLE extra = driverio::openFile(servicePath);
  ASSERT_NE(extra, INVALID_HANDLE_VALUE);
  driverio::Request read;
  read.read(extra, 0);
  CloseHandle(extra);
  EXPECT_EQ(WaitForSingleObject(read.o.ov.hEvent, 10000), WAIT_OBJECT_0);
}

// The service's debug text, drained, or cancelled while it waits.
inline void debugTextDrainedOrCancelled(HANDLE service) {
  char text[2048];
  platformtest::Overlapped o;
  if (!DeviceIoControl(service, contract::GetDebug, nullptr, 0, text, sizeof text, nullptr, &o.ov) &&
      GetLastError() == ERROR_IO_PENDING) {
    CancelIo(service);
  }
  DWORD n;
  GetOverlappedResult(service, &o.ov, &n, TRUE);
}

}  // namespace stress
