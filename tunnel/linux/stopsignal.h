// The Linux bridges' stop: an eventfd that a stopping thread sets and every
// wait of theirs on a descriptor watches beside what it waits for.
#pragma once

// Set once to stop; clear() readies it for the next run.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  void set();
  void clear();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The index of the first of `fds` that is readable; -1 on failure.
int waitForAny(const int* fds, int count);
