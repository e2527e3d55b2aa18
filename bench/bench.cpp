// quenmar-bench: our tunnel side by side with socat and raw TCP, on
// loopback, in interleaved runs; prints the figures as a table.
// Usage: quenmar-bench [--runs N] [--quick] (--help says more)
// (It runs itself with --transport NAME for the transports it measures in
// a process of their own.)
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "commandline.h"
#include "measure.h"
#include "transports.h"

namespace {

// Gives an empty string for an unset variable, so a child started without some variable gets an
// empty address or path rather than a null pointer.
std::string env(const char* name) {
  const char* v = getenv(name);
  return v != nullptr ? v : "";
}

// --- A transport measured in this process, as a child of the orchestrator.

int measureTransport(const std::string& name, bool quick) {
  // Runs in the child started with --transport NAME. Everything it needs comes from the variables
  // orchestrate puts in childEnv. The three raw stations serve the raw, socat and lon-raw
  // transports, and the three tunnel stations serve the pty transport. Byte-stream transports go
  // through measureStream and LON ones through measureMessages. An unknown name returns 2, the
  // usage-error exit code.
  Addresses raw{env("BENCH_RAW_ECHO"), env("BENCH_RAW_SINK"), env("BENCH_RAW_SOURCE")};
  Addresses stations{env("BENCH_ECHO"), env("BENCH_SINK"), env("BENCH_SOURCE")};
  std::string scratch = env("BENCH_SCRATCH");
  if (name == "raw") {
    measureStream(*rawTcp(raw), quick);
  } else if (name == "socat") {
    measureStream(*socatPty(raw, scratch, env("BENCH_PRELOAD"), scratch + "/socat.count"), quick);
  } else if (name == "pty") {
    // Gives the port file under scratch/ports, the configuration program, its own count file and
    // the serial service's pid, which BENCH_SERIAL_SERVICE carries in decimal. An unset variable
    // gives pid 0.
    measureStream(*editionPty(scratch + "/ports/COM5", stations, env("BENCH_QATCONFIG"), scratch + "/dormest.count",
                              (pid_t)std::atol(env("BENCH_SERIAL_SERVICE").c_str())),
                  quick);
  } else if (name == "lon-raw") {
    measureMessages(*lonRawTcp(raw), quick);
  } else if (name == "lon-socket") {
    measureMessages(*editionLonSocket(scratch + "/ports/LON1", scratch + "/broxnet.count"), quick);
  } else {
    std::fprintf(stderr, "bench: no transport %s\n", name.c_str());
    return 2;
  }
  return 0;
}

// --- The orchestrator.

struct Child {
  // -1 marks a child that never started or has been stopped; stopChild does nothing for it.
  pid_t pid = -1;
  FILE* out = nullptr;
};

// Runs argv with extra environment; its standard output is read through out.
// `ownGroup`: in a process group of its own, which it leads, so that what it
// starts (socat) can be ended with it.
Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra, bool quiet = true,
            const std::string& errorLog = "/dev/null", bool ownGroup = false) {
  int pipeFds[2];
  Child c;
  // If the pipe cannot be made, the Child keeps pid -1 and a null out, which measure treats as a
  // failure.
  if (pipe(pipeFds) != 0) return c;
  c.pid = fork();
  if (c.pid == 0) {
    // setpgid(0, 0) makes the child the leader of a group whose id is its pid, so kill(-pid) in
    // measure reaches everything it started.
    if (ownGroup) setpgid(0, 0);
    dup2(pipeFds[1], 1);
    close(pipeFds[0]);
    close(pipeFds[1]);
    // With quiet set, standard error is truncated into errorLog. If errorLog cannot be opened, the
    // child exits with 127 before exec.
    if (quiet && freopen(errorLog.c_str(), "w", stderr) == nullptr) _exit(127);
    // putenv keeps the pointer it is given rather than copying it, so each entry is strdup'ed and
    // lives until execv replaces the process.
    for (const std::string& e : extra) putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so argv[0] must be a path. If exec fails, _exit(127) ends the
    // child without flushing the stdio buffers it shares with the parent.
    execv(args[0], args.data());
    _exit(127);
  }
  // The parent closes its copy of the write end so that the read end reaches end of file once the
  // child and everything that inherited its output have closed it.
  close(pipeFds[1]);
  c.out = fdopen(pipeFds[0], "r");
  return c;
}

// A station process; its address from its first line.
struct Station {
  Child child;
  std::string address;
};

Station startStation(const std::vector<std::string>& options) {
  std::vector<std::string> argv = {BENCH_STATION};
  argv.insert(argv.end(), options.begin(), options.end());
  Station s;
  s.child = spawn(argv, {});
  char line[256];
  if (s.child.out != nullptr && fgets(line, sizeof line, s.child.out) != nullptr &&
      std::strncmp(line, "listening ", 10) == 0) {
    s.address = std::string(line + 10);
    // If the text holds only line endings, find_last_not_of gives npos, and npos + 1 wraps to 0.
    // The address is then empty and the check below catches it.
    s.address.erase(s.address.find_last_not_of("\r\n") + 1);
  }
  if (s.address.empty()) {
    std::fprintf(stderr, "bench: a station did not start\n");
    std::exit(1);
  }
  return s;
}

// SIGTERM goes to the process alone, not to its group, and waitpid blocks until it has been
// reaped. Resetting pid to -1 makes a second call do nothing.
void stopChild(Child& c) {
  if (c.pid <= 0) return;
  kill(c.pid, SIGTERM);
  waitpid(c.pid, nullptr, 0);
  if (c.out != nullptr) fclose(c.out);
  c.pid = -1;
}

// std::system returns the wait status, which is nonzero when the command exits nonzero. Only
// standard output is discarded, so error messages still show.
int runQuietly(const std::string& command) { return std::system((command + " > /dev/null").c_str()); }

using Figures = std::map<std::string, std::vector<double>>;  // metric -> one value per run

// One child measuring one transport; its "name value" lines added to figures.
// Its standard error goes to `log`, shown when the child fails.
bool measure(const std::vector<std::string>& argv, const std::vector<std::string>& extra, Figures* figures,
             const std::string& log) {
  // The child is spawned quiet, with log as its standard error, and in a group of its own so that
  // the kills below reach what it started.
  Child c = spawn(argv, extra, true, log, true);
  if (c.pid < 0 || c.out == nullptr) return false;
  // The output is read until the child has ended and its output is quiet:
  // a process it left behind (an orphaned socat) may hold the pipe open for
  // ever, and ends with the child's process group. A child that hangs is
  // ended, with its group, after its bound, and said to have failed.
  const int fd = fileno(c.out);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  std::string pending;
  int status = 0;
  bool ended = false;
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    // The 200 ms timeout lets the loop look, between reads, at whether the child has ended and
    // whether the deadline has passed.
    if (poll(&p, 1, 200) > 0) {
      char chunk[4096];
      ssize_t n = read(fd, chunk, sizeof chunk);
      // A return of 0 is end of file: every holder of the write end has closed it. An error also
      // ends the loop.
      if (n <= 0) break;
      pending.append(chunk, (size_t)n);
      // Each complete line is parsed as a name of up to 63 characters and a number. For example,
      // "rtt_p50_us 41.250" appends 41.25 to figures["rtt_p50_us"]. Lines of another shape are
      // dropped, and an unfinished tail stays in pending until the next chunk.
      for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        char name[64];
        double value;
        if (std::sscanf(pending.substr(0, end).c_str(), "%63s %lf", name, &value) == 2) {
          (*figures)[name].push_back(value);
        }
      }
      // While data keeps arriving, the loop goes back to poll without reaping. The child is
      // checked only after 200 ms without output, or when poll fails.
      continue;
    }
    // WNOHANG reaps the child without blocking. Once reaped, ended stays true, so the pid is never
    // waited for again.
    if (!ended && waitpid(c.pid, &status, WNOHANG) == c.pid) ended = true;
    if (ended) break;
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "bench: %s took more than 5 minutes; ended\n", argv[0].c_str());
      // The negative pid signals the whole group, the child included.
      kill(-c.pid, SIGKILL);
      waitpid(c.pid, &status, 0);
      ended = true;
      break;
    }
  }
  // Sent even after a clean end, to end what the child left running in its group. If no process is
  // left, the kill simply fails.
  kill(-c.pid, SIGKILL);  // what it left behind
  // When end of file broke the loop, the child was not yet reaped and is waited for here, after
  // the SIGKILL. A child that had not yet exited by then counts as killed and fails the check
  // below.
  if (!ended) waitpid(c.pid, &status, 0);
  fclose(c.out);
  // Only a normal exit with status 0 counts as success; a child ended by the deadline's SIGKILL
  // fails.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  // For a --transport run, argv[2] is the transport name; for a port program it is the sink
  // station's address.
  std::fprintf(stderr, "bench: %s %s failed; its output:\n", argv[0].c_str(), argv.size() > 2 ? argv[2].c_str() : "");
  std::system(("tail -n 20 " + log + " >&2").c_str());
  // The log sits in the scratch directory, so the last lines of the services' *.journal files
  // there are shown too.
  std::string scratch = log.substr(0, log.rfind('/'));
  std::system(("for j in " + scratch + "/*.journal; do echo \"--- $j\"; tail -n 15 \"$j\"; done >&2").c_str());
  return false;
}

// The vector is taken by value, so the caller's order is kept. For an even count this is the upper
// middle value: {3, 1, 4, 2} sorts to {1, 2, 3, 4}, and index 2 gives 3. An empty vector gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string cell(const Figures& f, const std::string& metric) {
  auto it = f.find(metric);
  if (it == f.end() || it->second.empty()) return "–";
  std::vector<double> v = it->second;
  std::sort(v.begin(), v.end());
  char text[96];
  // Allocation counts are small fractions: three places keep a keep-alive's
  // few from reading as none.
  const char* format = v.back() >= 100                     ? "%.0f [%.0f–%.0f]"
                       : metric.rfind("allocs_", 0) == 0 ? "%.3f [%.3f–%.3f]"
                                                         : "%.2f [%.2f–%.2f]";
  std::snprintf(text, sizeof text, format, median(v), v.front(), v.back());
  return text;
}

// An absent metric gives 0, the same as an empty one. The tables therefore read a socat figure of
// 0 as not measured (s > 0).
double med(const Figures& f, const std::string& metric) {
  auto it = f.find(metric);
  return it == f.end() ? 0 : median(it->second);
}

// One line of the main table: its label, the metric whose values fill the cells, and the goal text
// printed in the goal column.
struct Row {
  const char* label;
  const char* metric;
  const char* goal;
  // The goal as a test of ours (port) against socat and raw; none for a
  // figure shown without a goal.
  bool (*met)(double ours, double socat, double raw);
  // Why the goal is not met when it is not: the cause as measured.
  const char* gap;
};

// The causes of the goals that the design cannot meet, printed under the
// tables for each goal a run leaves unmet.
const char* const handOffGap =
    "16 requests of 2048 bytes are in flight each way and a burst goes out in one send, so the blocks no "
    "longer move in lock-step; on this 2-processor machine the echo's five busy threads (the application's "
    "writer and reader, the pump, readThread, the station's echo) share two processors, and every block "
    "still costs wake-ups on both sides of the driver where socat moves 8 KiB per system call in one "
    "process per side";
// Each gap text is printed after its row's label and ": ", and the list adds the final full stop,
// so the texts end without one.
const char* const openGap =
    "an open makes a TCP connection and an HTTP GET and waits for its answer (raw TCP only connects: about "
    "150 µs more here), then starts the connection's readThread and pingThread (about 30 µs, now that the "
    "creator does not wait for them to run); an open right after a close first waits for the last "
    "connection's end (its side shut, the station's close awaited, readThread joined: about 150 µs), which "
    "only a closer of its own per connection could take off the open, and the tunnel's threads share one "
    "connection record";
const char* const keepAliveGap =
    "the data path allocates nothing once the kernel model's spare requests and buffers have grown to the "
    "requests in flight (the measured stream follows one that fills them); the keep-alive every 3 s "
    "allocates in the HTTP library (the answer's header list, which its interface hands to the caller to "
    "free, the request's text and credentials), and a measurement it falls into shows it";
const char* const cpuGap =
    "each 2 KiB request costs the driver's request path and a wake-up on both sides of the driver, where "
    "socat moves up to 8 KiB per system call";
const char* const ptyGap =
    "a byte through the pty crosses two threads more than through socat (the bridge's session and receive "
    "threads, besides the service's pump and readThread) and costs the bridge a look at the programs' "
    "opens and closes, the pty's line and the bytes waiting with each chunk (about ten system calls each "
    "way); four requests in flight each way between the pty and the port were tried and changed neither "
    "the context switches nor the processor time, so the bridge keeps one";
const char* const lonRttGap =
    "a message crosses threads four times per round trip (the application's write completes the pump's "
    "read, the pump sends, readThread's device write completes the application's read, the application "
    "wakes) against raw TCP's two wake-ups; at 5–10 µs per wake-up here the hand-offs alone exceed the "
    "goal, and only a spin before sleeping (CPU for latency, not built) would shorten them";
const char* const lonStreamGap =
    "a LON read returns one message (boundaries are kept), so each 255-byte message is its own request "
    "in each direction, with the application's own write and read per message; requests in flight and a "
    "send per burst keep the service from adding a wake-up per message, the driver's request path per "
    "message stays";

// The columns a run measures, as --only names them.
const char* const columnNames[] = {"raw", "socat", "port", "pty", "lon-raw", "lon-port", "lon-socket"};

int orchestrate(int runs, bool quick, const std::vector<std::string>& only) {
  // With no --only given, every column is measured.
  auto wanted = [&](const char* column) {
    return only.empty() || std::find(only.begin(), only.end(), column) != only.end();
  };
  char scratchPattern[] = "/tmp/quenmar-bench-XXXXXX";
  // mkdtemp replaces the XXXXXX and creates the directory. The services create their port files
  // under ports, and the wait loop below polls for them there.
  std::string scratch = mkdtemp(scratchPattern);
  mkdir((scratch + "/ports").c_str(), 0755);

  // Seven stations are started once and shared by every run: echo, sink and source for the
  // tunnels, an echo for LON, and three raw ones.
  Station echo = startStation({"--peer", "echo"}), sink = startStation({"--peer", "sink"}),
          source = startStation({"--peer", "source"}), lonEcho = startStation({"--lon", "--peer", "echo"}),
          rawEcho = startStation({"--raw", "--peer", "echo"}), rawSink = startStation({"--raw", "--peer", "sink"}),
          rawSource = startStation({"--raw", "--peer", "source"});

  // The registry file in REGEDIT4 text names the two services' programs under their ImagePath
  // values. setenv with overwrite makes every process started after it inherit QUENMAR_REGISTRY,
  // including qatconfig and the services.
  std::string registry = scratch + "/registry.reg";
  {
    std::ofstream r(registry);
    r << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\dormest]\n\"ImagePath\"=\""
      << BENCH_DORMEST << "\"\n\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\brox]\n\"ImagePath\"=\""
      << BENCH_BROX << "\"\n\n";
  }
  setenv("QUENMAR_REGISTRY", registry.c_str(), 1);
  std::string qatconfig = BENCH_QATCONFIG;
  // The port names COM5 and LON1 must match the files polled below and the paths measureTransport
  // opens. The serial tunnel points at the echo station and the LON tunnel at the LON echo
  // station.
  if (runQuietly(qatconfig + " set serial ComPortName=COM5 HostAddress=" + echo.address + " SilentMode=1") != 0 ||
      runQuietly(qatconfig + " set lon LonPortName=LON1 HostAddress=" + lonEcho.address + " SilentMode=1") != 0) {
    std::fprintf(stderr, "bench: qatconfig set failed\n");
    return 1;
  }

  // Each counted process gets its own QUENMAR_MALLOC_COUNT file, so the counts of different
  // processes never mix.
  std::string preload = "LD_PRELOAD=" + std::string(BENCH_MALLOCCOUNT);
  std::vector<std::string> services = {"QUENMAR_SERVICE_MANAGER=1", preload};
  // The services' journals, shown when a measurement through them fails.
  Child dormestsample = spawn({BENCH_DORMESTSAMPLE, "--port-dir", scratch + "/ports"},
                              {services[0], services[1], "QUENMAR_MALLOC_COUNT=" + scratch + "/dormest.count"}, true,
                              scratch + "/dormestsample.journal");
  Child broxnet = spawn({BENCH_BROXNET, "--port-dir", scratch + "/ports"},
                        {services[0], services[1], "QUENMAR_MALLOC_COUNT=" + scratch + "/broxnet.count"}, true,
                        scratch + "/broxnet.journal");
  // Waits at most 1000 × 10 ms = 10 s for both port files. If they do not appear, the runs go on
  // anyway, and the measurements through them fail.
  for (int i = 0; i < 1000; ++i) {
    struct stat s;
    if (stat((scratch + "/ports/COM5").c_str(), &s) == 0 && stat((scratch + "/ports/LON1").c_str(), &s) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // These are the variables measureTransport reads in each --transport child.
  std::vector<std::string> childEnv = {
      "BENCH_RAW_ECHO=" + rawEcho.address, "BENCH_RAW_SINK=" + rawSink.address,
      "BENCH_RAW_SOURCE=" + rawSource.address, "BENCH_ECHO=" + echo.address,
      "BENCH_SINK=" + sink.address, "BENCH_SOURCE=" + source.address,
      "BENCH_SCRATCH=" + scratch, "BENCH_PRELOAD=" + std::string(BENCH_MALLOCCOUNT),
      "BENCH_QATCONFIG=" + qatconfig, "BENCH_SERIAL_SERVICE=" + std::to_string(dormestsample.pid)};
  std::string self = BENCH_SELF;
  // --quick is passed on to every child.
  std::vector<std::string> q = quick ? std::vector<std::string>{"--quick"} : std::vector<std::string>{};
  auto selfArgs = [&](const char* transport) {
    std::vector<std::string> a = {self, "--transport", transport};
    a.insert(a.end(), q.begin(), q.end());
    return a;
  };
  // A port program takes the echo, sink and source addresses in that order. The LON port program
  // is given the LON echo station for all three.
  auto portArgs = [&](const char* program, const Station& e, const Station& k, const Station& s) {
    std::vector<std::string> a = {program, e.address, k.address, s.address};
    a.insert(a.end(), q.begin(), q.end());
    return a;
  };
  // The port programs themselves run with the allocation counter preloaded. The --transport
  // children get only BENCH_PRELOAD, which the socat transport is given.
  std::vector<std::string> portEnv = childEnv;
  portEnv.push_back(preload);

  Figures ours, pty, socat, raw, lonOurs, lonSocket, lonRaw;
  bool ok = true;
  const std::string log = scratch + "/child.log";
  // Each run measures every wanted column once, in turn, so a slow spell of the machine touches
  // all columns alike. Each metric gets one value per run. Writing measure(...) && ok keeps
  // measuring after a failure.
  for (int run = 0; run < runs; ++run) {
    std::fprintf(stderr, "run %d of %d\n", run + 1, runs);
    if (wanted("raw")) ok = measure(selfArgs("raw"), childEnv, &raw, log) && ok;
    if (wanted("socat")) ok = measure(selfArgs("socat"), childEnv, &socat, log) && ok;
    // e is copied fresh each run. Its last entry, the count file, is replaced before lon-port so
    // that the two port programs count into separate files.
    std::vector<std::string> e = portEnv;
    e.push_back("QUENMAR_MALLOC_COUNT=" + scratch + "/port.count");
    if (wanted("port")) ok = measure(portArgs(BENCH_PORT_SERIAL, echo, sink, source), e, &ours, log) && ok;
    if (wanted("pty")) ok = measure(selfArgs("pty"), childEnv, &pty, log) && ok;
    if (wanted("lon-raw")) ok = measure(selfArgs("lon-raw"), childEnv, &lonRaw, log) && ok;
    e.back() = "QUENMAR_MALLOC_COUNT=" + scratch + "/lonport.count";
    if (wanted("lon-port")) ok = measure(portArgs(BENCH_PORT_LON, lonEcho, lonEcho, lonEcho), e, &lonOurs, log) && ok;
    if (wanted("lon-socket")) ok = measure(selfArgs("lon-socket"), childEnv, &lonSocket, log) && ok;
  }

  // Each goal compares the median of ours (port) with socat's or raw's. A row with a null test is
  // shown without a verdict.
  const Row rows[] = {
      {"1-byte round trip p50 (µs)", "rtt_p50_us", "≤ 0.6× socat", [](double o, double s, double) { return o <= 0.6 * s; },
       "a byte makes as many hand-offs between threads as through socat (the application's write completes the "
       "pump's read, the pump sends, readThread's device write completes the application's read, the application "
       "wakes), each a futex wake-up (5–10 µs here) with the driver's request path on top; a wake-up is now paid "
       "once (the model wakes after releasing its lock), and fewer would need the service in the application's "
       "thread, which the device pair of the design does not allow; a bounded spin before sleeping (30 µs in "
       "the model's waits) was tried: the median came down in some runs and not in others, and the echo and "
       "its processor time got worse on these two processors, so it is not built"},
      {"1-byte round trip p99 (µs)", "rtt_p99_us", "≤ 0.8× socat", [](double o, double s, double) { return o <= 0.8 * s; },
       "the same hand-offs as at the median; their tail is the machine's wake-up latency"},
      {"1-byte round trips, 4 threads at once (/s)", "rtt_threads_per_s", "–", nullptr, ""},
      {"echo, each way (MB/s)", "echo_mbs", "≥ 3× socat", [](double o, double s, double) { return o >= 3 * s; },
       handOffGap},
      {"processor time per MB echoed (ms)", "echo_cpu_ms_per_mb", "≤ socat", [](double o, double s, double) { return o <= s; },
       cpuGap},
      {"application → station (MB/s)", "up_mbs", "≥ 5× socat", [](double o, double s, double) { return o >= 5 * s; },
       handOffGap},
      {"station → application (MB/s)", "down_mbs", "≥ 3× socat", [](double o, double s, double) { return o >= 3 * s; },
       handOffGap},
      {"open → first echoed byte p50 (ms)", "open_first_ms", "≤ 2× raw", [](double o, double, double r) { return o <= 2 * r; },
       openGap},
      {"reopen at once p50 (ms)", "reopen_ms", "< 2 ms", [](double o, double, double) { return o < 2; }, openGap},
      {"allocations per 1-byte round trip", "allocs_per_rtt", "0", [](double o, double, double) { return o == 0; },
       keepAliveGap},
      {"allocations per 4 KiB block echoed", "allocs_per_block", "0", [](double o, double, double) { return o == 0; },
       keepAliveGap},
  };
  std::vector<std::string> gaps;
  std::printf("Median [min–max] of %d interleaved runs%s; ours (port): an application on \\\\.\\COM5 "
              "in the tunnel's process; ours (pty): a program on the Linux edition's pty.\n\n",
              runs, quick ? " (quick)" : "");
  std::printf("| figure | ours (port) | ours (pty) | socat | raw TCP | ours ÷ socat | goal | met |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    // A column that was not measured gives 0 here.
    double o = med(ours, r.metric), s = med(socat, r.metric), w = med(raw, r.metric);
    char ratio[32] = "–";
    if (s > 0) std::snprintf(ratio, sizeof ratio, "%.2f×", o / s);
    // A verdict is given only when the row has a test, ours was measured, and socat was measured
    // if the goal text names socat. For example, with --only port, the echo row shows "?", while
    // "reopen at once" (< 2 ms) is still judged.
    bool known = r.met != nullptr && ours.count(r.metric) > 0 && (s > 0 || std::strstr(r.goal, "socat") == nullptr);
    bool met = known && r.met(o, s, w);
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", r.label, cell(ours, r.metric).c_str(),
                cell(pty, r.metric).c_str(), cell(socat, r.metric).c_str(), cell(raw, r.metric).c_str(), ratio,
                r.goal, r.met == nullptr ? "–" : known ? (met ? "yes" : "no") : "?");
    // A gap is listed only for a row that was judged and missed its goal.
    if (known && !met) gaps.push_back(std::string(r.label) + ": " + r.gap);
  }
  // The Linux edition's pty against socat (the same pty socat uses).
  struct PtyGoal {
    const char* label;
    const char* metric;
    bool lowerIsBetter;
    double bound;
  };
  // Each bound applies to the ratio ours (pty) ÷ socat. For example, a pty median of 44 µs against
  // socat's 40 µs gives 1.10×, which meets ≤ 1.1×.
  const PtyGoal ptyGoals[] = {{"pty round trip p50", "rtt_p50_us", true, 1.1},
                              {"pty echo", "echo_mbs", false, 1.0},
                              {"pty application → station", "up_mbs", false, 1.0},
                              {"pty station → application", "down_mbs", false, 1.0}};
  // This table is printed only when both the pty and socat columns were measured.
  if (!pty.empty() && !socat.empty()) {
    std::printf("\n| the Linux edition's pty | ours (pty) ÷ socat | goal | met |\n|---|---|---|---|\n");
    bool unmet = false;
    for (const PtyGoal& g : ptyGoals) {
      double ratio = med(pty, g.metric) / med(socat, g.metric);
      bool met = g.lowerIsBetter ? ratio <= g.bound : ratio >= g.bound;
      std::printf("| %s | %.2f× | %s %.1f× socat | %s |\n", g.label, ratio, g.lowerIsBetter ? "≤" : "≥", g.bound,
                  met ? "yes" : "no");
      unmet = unmet || !met;
    }
    if (unmet) gaps.push_back(std::string("the Linux edition's pty: ") + ptyGap);
  }
  // This table is printed when the LON port column was measured. With no raw figure, the ratio
  // cell shows 0.00× and the round-trip goal reads as not met.
  if (!lonOurs.empty()) {
    double lo = med(lonOurs, "lon_rtt_p50_us"), lr = med(lonRaw, "lon_rtt_p50_us");
    std::printf("\n| LON figure | ours (port) | ours (socket) | raw TCP framing | ours ÷ raw | goal | met |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    std::printf("| 1-byte message round trip p50 (µs) | %s | %s | %s | %.2f× | ≤ 1.7× raw | %s |\n",
                cell(lonOurs, "lon_rtt_p50_us").c_str(), cell(lonSocket, "lon_rtt_p50_us").c_str(),
                cell(lonRaw, "lon_rtt_p50_us").c_str(), lr > 0 ? lo / lr : 0, lo <= 1.7 * lr ? "yes" : "no");
    double lm = med(lonOurs, "lon_msgs_per_s");
    std::printf("| 255-byte messages streamed (/s) | %s | %s | %s | – | ≥ 200,000/s | %s |\n",
                cell(lonOurs, "lon_msgs_per_s").c_str(), cell(lonSocket, "lon_msgs_per_s").c_str(),
                cell(lonRaw, "lon_msgs_per_s").c_str(), lm >= 200000 ? "yes" : "no");
    std::printf("| allocations per message round trip | %s | %s | %s | – | 0 | %s |\n",
                cell(lonOurs, "allocs_per_rtt").c_str(), cell(lonSocket, "allocs_per_rtt").c_str(),
                cell(lonRaw, "allocs_per_rtt").c_str(), med(lonOurs, "allocs_per_rtt") == 0 ? "yes" : "no");
    // These tests repeat the table's verdicts, so a gap is listed for each "no" in the LON table.
    if (!(lo <= 1.7 * lr)) gaps.push_back(std::string("LON message round trip: ") + lonRttGap);
    if (!(lm >= 200000)) gaps.push_back(std::string("LON messages streamed: ") + lonStreamGap);
    if (med(lonOurs, "allocs_per_rtt") != 0) gaps.push_back(std::string("LON allocations: ") + keepAliveGap);
  }
  if (!gaps.empty()) {
    std::printf("\nGoals not met, and why:\n\n");
    for (const std::string& g : gaps) std::printf("- %s.\n", g.c_str());
  }

  // The services and stations are ended with SIGTERM and reaped, and then the scratch directory,
  // with its logs and count files, is removed through the shell.
  stopChild(dormestsample);
  stopChild(broxnet);
  for (Station* s : {&echo, &sink, &source, &lonEcho, &rawEcho, &rawSink, &rawSource}) stopChild(s->child);
  std::system(("rm -rf " + scratch).c_str());
  if (!ok) std::fprintf(stderr, "bench: some measurements failed (see above)\n");
  // The tables are printed even when a measurement failed, but the exit code is then 1.
  return ok ? 0 : 1;
}

}  // namespace

namespace {

const char usageText[] =
    "Usage: quenmar-bench [--runs N] [--quick] [--only COLUMNS]\n"
    "Measures our serial tunnel beside socat and raw TCP, and LON messages, on loopback,\n"
    "in N interleaved runs (default 5), and prints the table of figures and ratios.\n"
    "  --runs N           how many interleaved runs (at least 1)\n"
    "  --quick            smaller amounts, for a first look\n"
    "  --only COLUMNS     measure only these, comma-separated: raw, socat, port, pty,\n"
    "                     lon-raw, lon-port, lon-socket\n"
    "  --transport NAME   measure one transport only (used by the runs themselves)\n"
    "  -h, --help         this text\n"
    "      --version      the version\n"
    "Exit codes: 0 every measurement done; 1 some failed; 2 a usage error.\n";

// The order of this list sets the index that take receives: 0 runs, 1 quick, 2 transport, 3 only.
// The flag marks the options that take a value.
const commandline::Option benchOptions[] = {{"runs", true}, {"quick", false}, {"transport", true}, {"only", true}};

// The choices default to five full runs of every column, with no single transport, which means
// orchestrating.
struct BenchChoice {
  int runs = 5;
  bool quick = false;
  std::string transport;
  std::vector<std::string> only;
};

// Called by commandline::parse for each option, with the BenchChoice as context. Returning false
// with *problem set reports a usage error.
bool take(void* context, int index, const char* value, std::string* problem) {
  BenchChoice* choice = static_cast<BenchChoice*>(context);
  if (index == 0) {
    char* end = nullptr;
    // The end-pointer check rejects trailing text such as "5x". An empty value parses as 0 and
    // fails the range check.
    long runs = std::strtol(value, &end, 10);
    if (*end != '\0' || runs < 1 || runs > 1000) {
      *problem = std::string("--runs: ") + value + " is not a number of runs from 1 to 1000";
      return false;
    }
    choice->runs = (int)runs;
  } else if (index == 1) {
    choice->quick = true;
  } else if (index == 2) {
    choice->transport = value;
  } else {
    // Splits the value at commas: "raw,pty" gives raw and then pty. Because the loop runs while
    // start <= size, a trailing comma yields an empty column, which is rejected. A repeated --only
    // adds to the list.
    std::string list = value;
    for (size_t start = 0; start <= list.size();) {
      size_t end = std::min(list.find(',', start), list.size());
      std::string column = list.substr(start, end - start);
      if (std::find(std::begin(columnNames), std::end(columnNames), column) == std::end(columnNames)) {
        *problem = "--only: no column " + column + " (";
        // The first name is recognised by its pointer, so the commas go only between names.
        for (const char* name : columnNames) *problem += std::string(name == columnNames[0] ? "" : ", ") + name;
        *problem += ")";
        return false;
      }
      choice->only.push_back(column);
      start = end + 1;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // With SIGPIPE ignored, a write to a closed pipe or socket fails with an error instead of ending
  // the process.
  signal(SIGPIPE, SIG_IGN);
  BenchChoice choice;
  commandline::Outcome outcome = commandline::parse(&argc, argv, benchOptions,
                                                    sizeof benchOptions / sizeof benchOptions[0], usageText, take,
                                                    &choice);
  if (outcome != commandline::Outcome::Run) return commandline::exitCode(outcome);
  // After parsing, any argument left after the program name is a usage error.
  if (argc > 1) return commandline::usageError((std::string("unexpected argument ") + argv[1]).c_str());
  // A --transport value means this process is a child measuring one transport, not the
  // orchestrator.
  if (!choice.transport.empty()) return measureTransport(choice.transport, choice.quick);
  return orchestrate(choice.runs, choice.quick, choice.only);
}
