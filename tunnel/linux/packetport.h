// A Unix-domain packet socket standing in for the LON port: a connection is
// a program that has the port open, one message is one write or one read.
// Plain Linux: no Win32 types, so the bridge's Win32 side stays apart.
#pragma once

#include <string>

class PacketListener {
 public:
  PacketListener() = default;
  ~PacketListener() { destroy(); }
  PacketListener(const PacketListener&) = delete;
  PacketListener& operator=(const PacketListener&) = delete;

  // Listens at `path` (a socket bound beside it, then renamed into place).
  bool create(const std::string& path, std::string* error);
  // Removes the path and stops listening.
  void destroy();
  int fd() const { return fd_; }
  // What fell back when the port's access was applied (empty: nothing).
  const std::string& accessNote() const { return accessNote_; }
  // A waiting connection, non-blocking; -1 when none waits.
  int accept() const;

 private:
  std::string path_;
  int fd_ = -1;
  std::string accessNote_;
};

// One message from a connection into `buffer`: message, *length its whole
// length (more than `size` when it did not fit, and then the rest is gone;
// 0 for an empty message); none when none waits; gone once the peer has gone
// and every message it sent has been received.
enum class Received { message, none, gone };
Received receiveMessage(int fd, char* buffer, int size, int* length);
// Whether a message waits on the connection (a peer that has gone may have
// left some).
bool messageWaits(int fd);
// One message to a connection, waiting up to boundMs while it is full; false
// when it could not be sent (gone, stopped, or not reading).
bool sendMessage(int fd, const char* data, int size, int stopFd, int boundMs);
// Ends a connection from the bridge's side; its owner still closes it.
void disconnect(int fd);
void closeConnection(int fd);

// A wait on several descriptors: each is watched for input when wantInput,
// and always for its peer going.
struct Watch {
  int fd;
  bool wantInput;
  bool input;
  bool gone;
};
// False when the wait itself failed.
bool waitWatches(Watch* watches, int count);
