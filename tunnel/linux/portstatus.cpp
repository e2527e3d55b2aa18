/*
 * Keeps one port's published state in a single shared Status and writes it to a dot-file beside
 * the port. statusPresented must come first: it names the file, writes it once and starts a
 * publisher thread that rewrites the file when the byte counts have moved. statusWithdrawn stops
 * and joins that thread and removes the file. State changes and failures rewrite the file at once
 * under the same lock, while the counts are bumped without it.
 */
#include "portstatus.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../settings.h"
#include "commandline.h"
#include "portdir.h"

namespace {

struct Status {
  std::mutex lock;  // the fields below and the file
  std::string portName, path, file;
  std::string state = "idle";
  time_t since = 0;
  std::string station;
  std::string failure;
  time_t failureAt = 0;
  bool published = false;
  // The byte counts move without the lock; the publisher compares.
  std::atomic<uint64_t> sent{0}, received{0};
  uint64_t sentShown = 0, receivedShown = 0;
  // Publishes the counts once a second while there is a port.
  std::thread publisher;
  std::condition_variable wake;
  bool stopping = false;
};

// Created on first use and never destroyed, so it stays valid for calls made while the program
// exits.
Status& status() {
  static auto* s = new Status;
  return *s;
}

// Replaces the file whole (a reader never sees half of it); under the lock.
void publishLocked(Status& s) {
  // Empty before statusPresented and after statusWithdrawn, so nothing is written then.
  if (s.file.empty()) return;
  // The shown counts are recorded even when the write below fails, so the publisher tries again
  // only after the counts move once more.
  s.sentShown = s.sent.load();
  s.receivedShown = s.received.load();
  char text[2048];
  snprintf(text, sizeof text,
           "port=%s\npath=%s\npid=%ld\nprogram=%s\nstate=%s\nsince=%lld\nstation=%s\nsent=%llu\nreceived=%llu\n"
           "failure=%s\nfailure_at=%lld\n",
           s.portName.c_str(), s.path.c_str(), (long)getpid(), commandline::programName(), s.state.c_str(),
           (long long)s.since, s.station.c_str(), (unsigned long long)s.sentShown,
           (unsigned long long)s.receivedShown, s.failure.c_str(), (long long)s.failureAt);
  std::string temporary = s.file + ".tmp";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  std::string error, note;
  // A failure here skips the write but still closes the descriptor and removes the temporary file.
  bool ok = applyPortAccess(fd, temporary, &error, &note);
  size_t length = strlen(text);
  ok = ok && write(fd, text, length) == (ssize_t)length;
  ok = (close(fd) == 0) && ok;
  // rename replaces the old file in one step; published stays false on any failure, which
  // statusPresented checks.
  if (ok && rename(temporary.c_str(), s.file.c_str()) == 0) {
    s.published = true;
  } else {
    unlink(temporary.c_str());
  }
}

void changeState(const char* state, bool newConnection) {
  Status& s = status();
  std::lock_guard<std::mutex> guard(s.lock);
  s.state = state;
  s.since = time(nullptr);
  // Only a program's first open starts a new connection: its counts restart from zero and the
  // station is the host now in the settings.
  if (newConnection) {
    s.sent = 0;
    s.received = 0;
    TunnelSettings settings;
    readTunnelSettings(&settings);
    s.station = settings.host;
  }
  publishLocked(s);
}

void publisherMain() {
  Status& s = status();
  std::unique_lock<std::mutex> guard(s.lock);
  while (!s.stopping) {
    // Wakes after a second or when statusWithdrawn notifies; the lock is released while waiting,
    // so state changes are not held up.
    s.wake.wait_for(guard, std::chrono::seconds(1));
    if (s.sent.load() != s.sentShown || s.received.load() != s.receivedShown) publishLocked(s);
  }
}

}  // namespace

bool statusPresented(const std::string& portName, const std::string& path, std::string* error) {
  Status& s = status();
  std::lock_guard<std::mutex> guard(s.lock);
  s.portName = portName;
  s.path = path;
  size_t slash = path.rfind('/');
  // Example: "/run/quenmar/COM5" gives "/run/quenmar/.COM5.state"; with no slash, rfind returns
  // npos and npos + 1 wraps to 0, giving ".COM5.state".
  s.file = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".state";
  s.state = "idle";
  s.since = time(nullptr);
  s.published = false;
  publishLocked(s);
  if (!s.published) {
    *error = "cannot write " + s.file + ": " + strerror(errno);
    return false;
  }
  s.stopping = false;
  s.publisher = std::thread(publisherMain);
  return true;
}

void statusWithdrawn() {
  Status& s = status();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.stopping = true;
    s.wake.notify_all();
  }
  if (s.publisher.joinable()) s.publisher.join();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.file.empty()) unlink(s.file.c_str());
  s.file.clear();
}

void statusOpening() { changeState("opening", true); }
void statusConnected() { changeState("connected", false); }
void statusIdle() { changeState("idle", false); }

void statusSent(uint64_t bytes) { status().sent.fetch_add(bytes, std::memory_order_relaxed); }
void statusReceived(uint64_t bytes) { status().received.fetch_add(bytes, std::memory_order_relaxed); }

void statusFailure(const char* text) {
  // One line: inner line ends made spaces, the surrounding blanks dropped.
  std::string line = text;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  // Example: two spaces, "link lost" and CR LF become "link lost"; a text of nothing but blanks
  // becomes empty.
  line.erase(0, line.find_first_not_of(' '));
  line.erase(line.find_last_not_of(' ') + 1);
  Status& s = status();
  std::lock_guard<std::mutex> guard(s.lock);
  time_t now = time(nullptr);
  // A run of the same failure (hundreds a millisecond) is published once a second.
  if (line == s.failure && now == s.failureAt) return;
  s.failure = line;
  s.failureAt = now;
  publishLocked(s);
}
