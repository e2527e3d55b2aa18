// Objects shared by the Win32 and the kernel side: events, threads and open
// files, with reference counts, the process's handle table, names, and the
// one dispatcher lock under which every wait and signal happens.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace model {

enum class ObjectKind : uint8_t { Event, Thread, File, HostFile };

// Every object is a header immediately followed by its body (the part a
// driver sees, such as a KEVENT), so that either finds the other.
const uint32_t objectMagic = 0x4f424a31;  // "OBJ1"

struct alignas(16) ObjectHeader {
  uint32_t magic = objectMagic;
  ObjectKind kind;
  std::atomic<long> references{1};
  std::string name;                         // named events only
  void (*destroy)(ObjectHeader*) = nullptr;  // frees the object
};

inline void* bodyOf(ObjectHeader* h) { return reinterpret_cast<char*>(h) + sizeof(ObjectHeader); }
inline ObjectHeader* headerOf(void* body) {
  return reinterpret_cast<ObjectHeader*>(static_cast<char*>(body) - sizeof(ObjectHeader));
}

template <class Body>
struct ObjectOf {
  ObjectHeader header;
  Body body;
};

void referenceObject(ObjectHeader* object);
// Drops a reference; the last one removes the name and destroys the object.
void dereferenceObject(ObjectHeader* object);

// Named objects (one namespace, as a session's BaseNamedObjects).
// Finds a live object of that name and takes a reference on it.
ObjectHeader* findNamedObject(const std::string& name);
// Names the object; false when a live object already has the name.
bool nameObject(ObjectHeader* object, const std::string& name);

// The handle table. A handle holds one reference.
uintptr_t insertHandle(ObjectHeader* object);
// The object of a handle with a new reference, or none.
ObjectHeader* referenceHandle(uintptr_t handle);
// Removes the handle; the caller gets the handle's reference.
ObjectHeader* removeHandle(uintptr_t handle);
// Every handle open now, oldest slot first.
std::vector<uintptr_t> openHandles();

// Waits and signals: one lock for all of them, and a signal wakes only the
// threads that wait on what it signals (a key: the KEVENT, the thread's
// header, a request's done flag).
std::mutex& dispatcherLock();

struct Waiter;

// Holds the dispatcher lock for a signal. wake() marks the threads waiting
// on `key` as signalled at once, under the lock, so the state and its
// signal change together; their wake-ups are delivered when the scope ends,
// after the lock is released, so that a woken thread does not block at once
// on the lock its signaller still holds (each wake-up paid twice).
class SignalScope {
 public:
  SignalScope();
  ~SignalScope();
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;

  void wake(const void* key);

 private:
  static const size_t capacity = 8;  // more in one scope are woken under the lock
  std::unique_lock<std::mutex> lock_;
  Waiter* woken_[capacity];
  size_t count_ = 0;
};
// Under the lock held by `lock`: sleeps until a signal on one of `keys`, or
// until `deadline` when given (false then). A wake-up may be spurious: the
// caller looks at what it waits for again.
bool waitForKeys(std::unique_lock<std::mutex>& lock, const void* const* keys, size_t count,
                 const std::chrono::steady_clock::time_point* deadline = nullptr);

}  // namespace model
