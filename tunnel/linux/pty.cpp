#include "pty.h"

#include "portdir.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::string systemError(const char* what) { return std::string(what) + ": " + strerror(errno); }

struct SpeedName {
  speed_t code;
  unsigned baud;
};
const SpeedName speeds[] = {
    {B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
    {B200, 200},       {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
    {B2400, 2400},     {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
    {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B500000, 500000},
    {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000}, {B1152000, 1152000}, {B1500000, 1500000},
    {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000}, {B3500000, 3500000}, {B4000000, 4000000},
};

unsigned baudOf(speed_t code) {
  for (const SpeedName& s : speeds) {
    if (s.code == code) return s.baud;
  }
  return 0;  // B0: hang up, which a serial port's settings cannot say
}

// A serial port has no line discipline of its own: raw, 9600 8N1 as a
// port starts. EXTPROC has the master told of every change a program makes
// to the settings (a TIOCPKT_IOCTL packet).
void portLikeSettings(termios* t) {
  cfmakeraw(t);
  t->c_cflag |= CS8 | CREAD | CLOCAL;
  t->c_lflag |= EXTPROC;
  t->c_cc[VMIN] = 1;
  t->c_cc[VTIME] = 0;
  cfsetispeed(t, B9600);
  cfsetospeed(t, B9600);
}

}  // namespace

bool PtyPort::create(const std::string& link, std::string* error) {
  link_ = link;
  return openPair(error) && pointLink(error);
}

bool PtyPort::openPair(std::string* error) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (master_ < 0) {
    *error = systemError("posix_openpt");
    return false;
  }
  char name[128];
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
    *error = systemError("pty slave");
    closePair();
    return false;
  }
  slave_ = name;
  termios t;
  memset(&t, 0, sizeof t);
  if (tcgetattr(master_, &t) != 0) {
    *error = systemError("tcgetattr");
    closePair();
    return false;
  }
  portLikeSettings(&t);
  int packet = 1;
  if (tcsetattr(master_, TCSANOW, &t) != 0 || ioctl(master_, TIOCPKT, &packet) != 0 ||
      tcgetattr(master_, &atStart_) != 0) {
    *error = systemError("pty settings");
    closePair();
    return false;
  }
  keeper_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (keeper_ < 0) {
    *error = systemError("opening the pty slave");
    closePair();
    return false;
  }
  // The port's owner, group and mode, before any path leads to it.
  accessNote_.clear();
  if (!applyPortAccess(keeper_, slave_, error, &accessNote_)) {
    closePair();
    return false;
  }
  doorbell_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  activity_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (doorbell_ < 0 || inotify_add_watch(doorbell_, slave_.c_str(), IN_OPEN | IN_CLOSE) < 0 || activity_ < 0 ||
      inotify_add_watch(activity_, slave_.c_str(), IN_OPEN | IN_CLOSE | IN_MODIFY | IN_ACCESS) < 0) {
    *error = systemError("inotify on the pty slave");
    closePair();
    return false;
  }
  return true;
}

bool PtyPort::pointLink(std::string* error) {
  std::string fresh = link_ + ".new";
  unlink(fresh.c_str());
  if (symlink(slave_.c_str(), fresh.c_str()) != 0) {
    *error = systemError(("symlink " + fresh).c_str());
    return false;
  }
  if (rename(fresh.c_str(), link_.c_str()) != 0) {
    *error = systemError(("rename to " + link_).c_str());
    unlink(fresh.c_str());
    return false;
  }
  return true;
}

void PtyPort::closePair() {
  for (int* fd : {&activity_, &doorbell_, &keeper_, &master_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

bool PtyPort::hangUp(std::string* error) {
  // The fresh pty takes the link before the old one goes, so that the path
  // never leads nowhere.
  const int old[] = {master_, keeper_, doorbell_, activity_};
  master_ = keeper_ = doorbell_ = activity_ = -1;
  bool ok = openPair(error) && pointLink(error);
  for (int fd : old) {
    if (fd >= 0) close(fd);
  }
  return ok;
}

void PtyPort::destroy() {
  if (master_ < 0 && keeper_ < 0 && doorbell_ < 0 && activity_ < 0) return;
  // Only a link that still points at this pty is ours to remove.
  char target[128];
  ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
  if (n > 0) {
    target[n] = '\0';
    if (slave_ == target) unlink(link_.c_str());
  }
  closePair();
}

void PtyPort::drainDoorbell() const {
  char events[4096];
  while (::read(doorbell_, events, sizeof events) > 0) {
  }
}

void PtyPort::takeActivity(PtyHolders* h) const {
  alignas(inotify_event) char events[4096];
  for (;;) {
    ssize_t n = ::read(activity_, events, sizeof events);
    if (n <= 0) break;
    for (char* at = events; at < events + n;) {
      const inotify_event* e = reinterpret_cast<const inotify_event*>(at);
      if (e->mask & IN_Q_OVERFLOW) h->unknown = true;
      if (e->mask & IN_OPEN) {
        ++h->count;
        if (h->lastClosed) h->reopened = true;
      }
      if (e->mask & IN_MODIFY) {
        if (h->reopened) {
          h->wroteAfterReopen = true;
        } else if (!h->lastClosed) {
          ++h->writes;
        }
      }
      if ((e->mask & IN_ACCESS) && h->reopened) h->readAfterReopen = true;
      if ((e->mask & IN_CLOSE) && h->count > 0 && --h->count == 0) h->lastClosed = true;
      at += sizeof(inotify_event) + e->len;
    }
  }
}

int PtyPort::pendingFromProgram() const {
  // A write reaches the master's side through the kernel's work queue; a
  // poll waits for that work, the count alone would not. (POLLIN alone
  // may be a status packet.)
  pollfd p = {master_, POLLIN, 0};
  poll(&p, 1, 0);
  int count = 0;
  return ioctl(master_, FIONREAD, &count) == 0 ? count : 0;
}

void PtyPort::flushProgramInput() const { tcflush(keeper_, TCIFLUSH); }

termios PtyPort::settings() const {
  termios t;
  memset(&t, 0, sizeof t);
  tcgetattr(master_, &t);
  return t;
}

void PtyPort::resetLine() const {
  tcsetattr(master_, TCSANOW, &atStart_);  // clearing IXON ends a stop by XOFF
  tcflow(keeper_, TCOON);                  // and this a stop by tcflow
}

void PtyPort::restartOutput() const {
  termios t = settings();
  if (t.c_iflag & IXON) {
    termios off = t;
    off.c_iflag &= ~IXON;
    tcsetattr(master_, TCSANOW, &off);
    tcsetattr(master_, TCSANOW, &t);
  }
  tcflow(keeper_, TCOON);
}

PtyLine PtyPort::line() const {
  PtyLine line;
  termios t;
  // On a master, the settings are the slave's.
  if (tcgetattr(master_, &t) != 0) return line;
  unsigned baud = baudOf(cfgetospeed(&t));
  if (baud != 0) line.baud = baud;
  line.twoStopBits = (t.c_cflag & CSTOPB) != 0;
  line.rtsCts = (t.c_cflag & CRTSCTS) != 0;
  line.xonXoffOut = (t.c_iflag & IXON) != 0;
  line.xonXoffIn = (t.c_iflag & IXOFF) != 0;
  line.xon = (char)t.c_cc[VSTART];
  line.xoff = (char)t.c_cc[VSTOP];
  return line;
}

PtyPort::Wait PtyPort::waitReadable(const StopSignal& stop, const StopSignal& wake) const {
  pollfd fds[3] = {{master_, POLLIN, 0}, {stop.fd(), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
  for (;;) {
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return failed;
    }
    if (fds[1].revents != 0) return stopped;
    if (fds[2].revents != 0) return woken;
    if (fds[0].revents & POLLIN) return ready;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return failed;
  }
}

PtyPort::Read PtyPort::read(char* buffer, int size, int* count) const {
  *count = 0;
  // A write reaches the master's side through the kernel's work queue; a
  // poll waits for that work, so that nothing there means nothing written.
  pollfd p = {master_, POLLIN, 0};
  poll(&p, 1, 0);
  // In packet mode each read starts with a status byte: 0 before data, or
  // the flags of a change (alone).
  ssize_t n = ::read(master_, buffer, (size_t)size);
  if (n < 0) return errno == EAGAIN || errno == EINTR ? nothing : broken;
  if (n == 0) return broken;
  if (buffer[0] != TIOCPKT_DATA) return status;
  *count = (int)n - 1;
  return bytes;
}

int PtyPort::readAll(char* buffer, int size) const {
  char packet[1 + 4096];
  int total = 0;
  while (total < size) {
    int want = size - total < 4096 ? size - total : 4096;
    int n = 0;
    Read got = read(packet, 1 + want, &n);
    if (got == nothing || got == broken) break;
    memcpy(buffer + total, packet + 1, (size_t)n);
    total += n;
  }
  return total;
}

int PtyPort::writeSome(const char* data, int size) const {
  ssize_t n = ::write(master_, data, (size_t)size);
  if (n >= 0) return (int)n;
  return errno == EAGAIN || errno == EINTR ? 0 : -1;
}

PtyPort::Wait PtyPort::waitWritable(const StopSignal& stop) const {
  pollfd fds[2] = {{master_, POLLOUT, 0}, {stop.fd(), POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return failed;
    }
    if (fds[1].revents != 0) return stopped;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return failed;
    if (fds[0].revents & POLLOUT) return ready;
  }
}
