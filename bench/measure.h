// The figures of one transport, measured the same way for every transport:
// a byte stream (serial) or messages (LON). A transport's figures are
// printed as "name value" lines for the orchestrator to gather.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// Where an open of the transport leads: the station's echo, its sink (which
// answers 'K' per MiB taken) or its source (which sends without end).
enum class Peer { echo, sink, source };

class Transport {
 public:
  virtual ~Transport() = default;
  virtual void usePeer(Peer peer) = 0;  // for the next open
  virtual bool open() = 0;
  virtual void close() = 0;
  // A stream transport: some bytes; a message transport: one message.
  virtual bool write(const char* data, int size) = 0;
  // A stream transport: 1..size bytes; a message transport: one message.
  // -1 when it failed.
  virtual int read(char* buffer, int size) = 0;
  // Allocations made so far by the process that carries the transport's
  // bytes on our side (0 where nothing of ours does).
  virtual uint64_t allocations() = 0;
  // The process besides this one that carries the transport's bytes on our
  // side (socat, a service behind the Linux edition's port), whose processor
  // time counts with this one's; 0 when none does.
  virtual pid_t carrier() { return 0; }
};

// The count in a file that the allocation counter (malloccount.so) keeps.
uint64_t countInFile(const std::string& path);

// Stream figures: rtt_p50_us, rtt_p99_us, rtt_threads_per_s, echo_mbs,
// echo_cpu_ms_per_mb, up_mbs, down_mbs, open_first_ms, reopen_ms,
// allocs_per_rtt, allocs_per_block. A stream transport's write and read may
// be called from several threads at once.
void measureStream(Transport& t, bool quick);
// Message figures: lon_rtt_p50_us, lon_msgs_per_s, allocs_per_rtt.
void measureMessages(Transport& t, bool quick);
