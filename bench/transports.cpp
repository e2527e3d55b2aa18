#include "transports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

int connectTcp(const std::string& address) {
  size_t colon = address.rfind(':');
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)std::stoi(address.substr(colon + 1)));
  inet_pton(AF_INET, address.substr(0, colon).c_str(), &a.sin_addr);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::connect(fd, (sockaddr*)&a, sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool writeAll(int fd, const char* data, int size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, (size_t)size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= (int)n;
  }
  return true;
}

int readSome(int fd, char* buffer, int size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, (size_t)size);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? (int)n : -1;
  }
}

const std::string& peerAddress(const Addresses& a, Peer p) {
  return p == Peer::echo ? a.echo : p == Peer::sink ? a.sink : a.source;
}

// A byte stream over a file descriptor; subclasses say how it opens.
class FdStream : public Transport {
 public:
  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool write(const char* data, int size) override { return writeAll(fd_, data, size); }
  int read(char* buffer, int size) override { return readSome(fd_, buffer, size); }

 protected:
  int fd_ = -1;
  Peer peer_ = Peer::echo;
};

class RawTcp : public FdStream {
 public:
  explicit RawTcp(const Addresses& a) : addresses_(a) {}
  void usePeer(Peer p) override { peer_ = p; }
  bool open() override { return (fd_ = connectTcp(peerAddress(addresses_, peer_))) >= 0; }
  uint64_t allocations() override { return 0; }

 private:
  Addresses addresses_;
};

bool openPtyPath(const std::string& path, int* fd) {
  *fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (*fd < 0) return false;
  termios t;
  if (tcgetattr(*fd, &t) == 0) {  // as a serial program sets its port up
    cfmakeraw(&t);
    cfsetspeed(&t, B115200);
    tcsetattr(*fd, TCSANOW, &t);
  }
  return true;
}

class SocatPty : public FdStream {
 public:
  SocatPty(const Addresses& a, const std::string& scratch, const std::string& preload, const std::string& countFile)
      : addresses_(a), link_(scratch + "/socat-pty"), preload_(preload), countFile_(countFile) {}
  ~SocatPty() override { close(); }
  void usePeer(Peer p) override { peer_ = p; }
  bool open() override {
    ::unlink(link_.c_str());
    std::string pty = "PTY,raw,echo=0,link=" + link_;
    std::string tcp = "TCP:" + peerAddress(addresses_, peer_) + ",nodelay";
    pid_ = fork();
    if (pid_ == 0) {
      setenv("LD_PRELOAD", preload_.c_str(), 1);
      setenv("QUENMAR_MALLOC_COUNT", countFile_.c_str(), 1);
      execlp("socat", "socat", pty.c_str(), tcp.c_str(), (char*)nullptr);
      _exit(127);
    }
    // socat makes the link once its pty exists; a program opens it then.
    struct stat s;
    for (int i = 0; i < 5000 && ::lstat(link_.c_str(), &s) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return openPtyPath(link_, &fd_);
  }
  void close() override {
    FdStream::close();
    if (pid_ > 0) {
      // socat ends when the pty's last holder goes; a bounded wait.
      for (int i = 0; i < 2000 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      if (waitpid(pid_, nullptr, WNOHANG) == 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
      }
    }
    pid_ = -1;
  }
  uint64_t allocations() override { return countInFile(countFile_); }
  pid_t carrier() override { return pid_; }

 private:
  Addresses addresses_;
  std::string link_, preload_, countFile_;
  pid_t pid_ = -1;
};

class EditionPty : public FdStream {
 public:
  EditionPty(const std::string& path, const Addresses& stations, const std::string& qatconfig,
             const std::string& countFile, pid_t service)
      : path_(path), stations_(stations), qatconfig_(qatconfig), countFile_(countFile), service_(service) {}
  ~EditionPty() override { close(); }
  void usePeer(Peer p) override {
    std::string command =
        qatconfig_ + " set serial HostAddress=" + peerAddress(stations_, p) + " > /dev/null";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "bench: qatconfig set failed\n");
  }
  bool open() override { return openPtyPath(path_, &fd_); }
  uint64_t allocations() override { return countInFile(countFile_); }
  pid_t carrier() override { return service_; }

 private:
  std::string path_;
  Addresses stations_;
  std::string qatconfig_, countFile_;
  pid_t service_;
};

// LON messages over a stream with one length byte before each.
class LonRawTcp : public Transport {
 public:
  explicit LonRawTcp(const Addresses& a) : addresses_(a) {}
  ~LonRawTcp() override { close(); }
  void usePeer(Peer p) override { peer_ = p; }
  bool open() override { return (fd_ = connectTcp(peerAddress(addresses_, peer_))) >= 0; }
  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    have_ = at_ = 0;
  }
  bool write(const char* data, int size) override {
    char frame[256];
    frame[0] = (char)size;
    std::memcpy(frame + 1, data, (size_t)size);
    return writeAll(fd_, frame, size + 1);
  }
  int read(char* buffer, int) override {
    // A frame out of what has arrived, receiving more as needed.
    for (;;) {
      if (have_ - at_ >= 1 && have_ - at_ >= 1 + (unsigned char)input_[at_]) {
        int length = (unsigned char)input_[at_];
        std::memcpy(buffer, input_ + at_ + 1, (size_t)length);
        at_ += 1 + length;
        return length;
      }
      std::memmove(input_, input_ + at_, have_ - at_);
      have_ -= at_;
      at_ = 0;
      int n = readSome(fd_, input_ + have_, (int)sizeof input_ - have_);
      if (n <= 0) return -1;
      have_ += n;
    }
  }
  uint64_t allocations() override { return 0; }

 private:
  Addresses addresses_;
  Peer peer_ = Peer::echo;
  int fd_ = -1;
  char input_[65536];
  int have_ = 0, at_ = 0;
};

class EditionLonSocket : public Transport {
 public:
  EditionLonSocket(const std::string& path, const std::string& countFile) : path_(path), countFile_(countFile) {}
  ~EditionLonSocket() override { close(); }
  void usePeer(Peer) override {}
  bool open() override {
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a;
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    return fd_ >= 0 && ::connect(fd_, (sockaddr*)&a, sizeof a) == 0;
  }
  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool write(const char* data, int size) override { return ::send(fd_, data, (size_t)size, MSG_NOSIGNAL) == size; }
  int read(char* buffer, int size) override {
    ssize_t n = ::recv(fd_, buffer, (size_t)size, 0);
    return n > 0 ? (int)n : -1;
  }
  uint64_t allocations() override { return countInFile(countFile_); }

 private:
  std::string path_, countFile_;
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<Transport> rawTcp(const Addresses& raw) { return std::make_unique<RawTcp>(raw); }
std::unique_ptr<Transport> socatPty(const Addresses& raw, const std::string& scratch, const std::string& preload,
                                    const std::string& countFile) {
  return std::make_unique<SocatPty>(raw, scratch, preload, countFile);
}
std::unique_ptr<Transport> editionPty(const std::string& path, const Addresses& stations,
                                      const std::string& qatconfig, const std::string& countFile, pid_t service) {
  return std::make_unique<EditionPty>(path, stations, qatconfig, countFile, service);
}
std::unique_ptr<Transport> lonRawTcp(const Addresses& raw) { return std::make_unique<LonRawTcp>(raw); }
std::unique_ptr<Transport> editionLonSocket(const std::string& path, const std::string& countFile) {
  return std::make_unique<EditionLonSocket>(path, countFile);
}
