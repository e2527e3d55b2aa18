#include "measure.h"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void report(const char* name, double value) { std::printf("%s %.3f\n", name, value); }

void fail(const char* what) {
  std::fprintf(stderr, "bench: %s\n", what);
  std::exit(1);
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, (size_t)(p * (double)v.size()))];
}

bool readExactly(Transport& t, char* buffer, int size) {
  for (int got = 0; got < size;) {
    int n = t.read(buffer + got, size - got);
    if (n <= 0) return false;
    got += n;
  }
  return true;
}

bool roundTrip(Transport& t) {
  char out = 'x', back = 0;
  return t.write(&out, 1) && readExactly(t, &back, 1) && back == out;
}

// Processor time, in seconds, of every thread of `pid` now running (the
// scheduler's own count, in nanoseconds; the tick-based counts are too
// coarse for a few hundred milliseconds of work).
double threadsCpuSeconds(pid_t pid) {
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return 0;
  double total = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    FILE* f = std::fopen((tasks + "/" + e->d_name + "/schedstat").c_str(), "r");
    if (f == nullptr) continue;
    unsigned long long ns = 0;
    if (std::fscanf(f, "%llu", &ns) == 1) total += (double)ns / 1e9;
    std::fclose(f);
  }
  closedir(dir);
  return total;
}

// This process's processor time and its carrier's: what our side of the
// transport spends (the station's is left out, as the same peer serves all).
double cpuSeconds(Transport& t) {
  timespec self;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &self);
  double total = (double)self.tv_sec + (double)self.tv_nsec / 1e9;
  if (t.carrier() > 0) total += threadsCpuSeconds(t.carrier());
  return total;
}

// Round trips per second of `threads` threads each making `each` 1-byte
// round trips at once on the one open transport. A read takes one byte,
// which may be another thread's: every thread writes before it reads, so
// each waiting reader has a byte on its way.
double roundTripsAtOnce(Transport& t, int threads, int each) {
  std::atomic<bool> failed{false};
  auto start = Clock::now();
  std::vector<std::thread> running;
  for (int i = 0; i < threads; ++i) {
    running.emplace_back([&] {
      char out = 'x', back = 0;
      for (int k = 0; k < each && !failed; ++k) {
        if (!t.write(&out, 1) || t.read(&back, 1) != 1) failed = true;
      }
    });
  }
  for (std::thread& r : running) r.join();
  if (failed) fail("a round trip of several threads failed");
  return threads * each / std::chrono::duration<double>(Clock::now() - start).count();
}

// Bytes per second of the second of two streams of `total` bytes, each
// written in 4 KiB blocks by one writer thread while this thread reads them
// back. The first fills the requests in flight to their depth (the kernel
// model's request pool grows to it once) and lets the writer thread set up
// what a thread needs (its records in the kernel model, the C library's for
// its thread-locals); *allocations and *cpu (the processor seconds our side
// spent) are of the second alone, and the writer ends only after they have
// been taken.
double echo(Transport& t, int total, uint64_t* allocations, double* cpu) {
  static char out[4096], in[65536];
  for (size_t i = 0; i < sizeof out; ++i) out[i] = (char)i;
  std::mutex lock;
  std::condition_variable changed;
  int phase = 0;  // 1: the second stream may start; 2: its figures are taken
  auto reach = [&](int next) {
    {
      std::lock_guard<std::mutex> held(lock);
      phase = next;
    }
    changed.notify_all();
  };
  auto awaitPhase = [&](int wanted) {
    std::unique_lock<std::mutex> held(lock);
    changed.wait(held, [&] { return phase >= wanted; });
  };
  std::thread writer([&] {
    for (int stream = 0; stream < 2; ++stream) {
      if (stream == 1) awaitPhase(1);
      for (int sent = 0; sent < total; sent += (int)sizeof out) {
        if (!t.write(out, (int)sizeof out)) return;
      }
    }
    awaitPhase(2);
  });
  auto readStream = [&] {
    int got = 0;
    while (got < total) {
      int n = t.read(in, std::min((int)sizeof in, total - got));
      if (n <= 0) break;
      got += n;
    }
    return got;
  };
  if (readStream() != total) fail("the first echo came back short");
  double cpuBefore = cpuSeconds(t);
  uint64_t before = t.allocations();
  auto start = Clock::now();
  reach(1);
  int got = readStream();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  *allocations = t.allocations() - before;
  *cpu = cpuSeconds(t) - cpuBefore;
  reach(2);
  writer.join();
  if (got != total) fail("the echo came back short");
  return total / seconds;
}

}  // namespace

uint64_t countInFile(const std::string& path) {
  uint64_t value = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  if (::read(fd, &value, sizeof value) != (ssize_t)sizeof value) value = 0;
  ::close(fd);
  return value;
}

void measureStream(Transport& t, bool quick) {
  const int samples = quick ? 300 : 2000;
  const int mib = 1 << 20;
  const int bulk = (quick ? 2 : 8) * mib;

  t.usePeer(Peer::echo);
  if (!t.open()) fail("the transport did not open");
  for (int i = 0; i < 200; ++i) {
    if (!roundTrip(t)) fail("a round trip failed");
  }
  std::vector<double> rtt;
  for (int i = 0; i < samples; ++i) {
    auto start = Clock::now();
    if (!roundTrip(t)) fail("a round trip failed");
    rtt.push_back(microseconds(Clock::now() - start));
  }
  report("rtt_p50_us", percentile(rtt, 0.5));
  report("rtt_p99_us", percentile(rtt, 0.99));
  uint64_t before = t.allocations();
  for (int i = 0; i < 1000; ++i) roundTrip(t);
  report("allocs_per_rtt", (double)(t.allocations() - before) / 1000.0);
  report("rtt_threads_per_s", roundTripsAtOnce(t, 4, quick ? 300 : 2000));
  uint64_t blockAllocations = 0;
  double cpu = 0;
  double echoRate = echo(t, bulk, &blockAllocations, &cpu);
  report("allocs_per_block", (double)blockAllocations / (bulk / 4096.0));
  report("echo_mbs", echoRate / 1e6);
  report("echo_cpu_ms_per_mb", cpu * 1000 / (bulk / 1e6));
  t.close();

  t.usePeer(Peer::sink);
  if (!t.open()) fail("the transport did not open to the sink");
  {
    static char block[4096];
    auto start = Clock::now();
    for (int sent = 0; sent < bulk; sent += (int)sizeof block) {
      if (!t.write(block, (int)sizeof block)) fail("a write to the sink failed");
    }
    char acks[64];
    if (!readExactly(t, acks, bulk / mib)) fail("the sink's answers did not come");
    report("up_mbs", bulk / std::chrono::duration<double>(Clock::now() - start).count() / 1e6);
  }
  t.close();

  t.usePeer(Peer::source);
  if (!t.open()) fail("the transport did not open to the source");
  {
    static char in[65536];
    auto start = Clock::now();
    for (int got = 0; got < bulk;) {
      int n = t.read(in, sizeof in);
      if (n <= 0) fail("a read from the source failed");
      got += n;
    }
    report("down_mbs", bulk / std::chrono::duration<double>(Clock::now() - start).count() / 1e6);
  }
  t.close();

  t.usePeer(Peer::echo);
  std::vector<double> first, reopen;
  for (int i = 0; i < (quick ? 5 : 20); ++i) {
    auto start = Clock::now();
    if (!t.open() || !roundTrip(t)) fail("open and first byte failed");
    first.push_back(microseconds(Clock::now() - start) / 1000.0);
    start = Clock::now();
    t.close();
    if (!t.open()) fail("the reopen failed");
    reopen.push_back(microseconds(Clock::now() - start) / 1000.0);
    t.close();
  }
  report("open_first_ms", percentile(first, 0.5));
  report("reopen_ms", percentile(reopen, 0.5));
}

void measureMessages(Transport& t, bool quick) {
  const int samples = quick ? 300 : 2000;
  t.usePeer(Peer::echo);
  if (!t.open()) fail("the transport did not open");
  char out = 'm', back[256];
  auto once = [&] { return t.write(&out, 1) && t.read(back, sizeof back) == 1 && back[0] == out; };
  for (int i = 0; i < 200; ++i) {
    if (!once()) fail("a message round trip failed");
  }
  std::vector<double> rtt;
  for (int i = 0; i < samples; ++i) {
    auto start = Clock::now();
    if (!once()) fail("a message round trip failed");
    rtt.push_back(microseconds(Clock::now() - start));
  }
  report("lon_rtt_p50_us", percentile(rtt, 0.5));
  uint64_t before = t.allocations();
  for (int i = 0; i < 1000; ++i) once();
  report("allocs_per_rtt", (double)(t.allocations() - before) / 1000.0);

  const int messages = quick ? 5000 : 50000;
  static char message[255];
  for (size_t i = 0; i < sizeof message; ++i) message[i] = (char)i;
  auto start = Clock::now();
  std::thread writer([&] {
    for (int i = 0; i < messages; ++i) {
      if (!t.write(message, sizeof message)) return;
    }
  });
  int got = 0;
  int n = 0;
  while (got < messages && (n = t.read(back, sizeof back)) == (int)sizeof message) ++got;
  if (got != messages) {
    t.close();  // ends the writer's request
    writer.join();
    char what[96];
    std::snprintf(what, sizeof what, "streamed messages stopped after %d of %d (a read gave %d)", got, messages, n);
    fail(what);  // the figures before stay; the run shows this child's output
  }
  writer.join();
  report("lon_msgs_per_s", messages / std::chrono::duration<double>(Clock::now() - start).count());
  t.close();
}
