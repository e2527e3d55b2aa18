#include "objects.h"

#include <map>
#include <vector>

#include "fault.h"

namespace model {

namespace {

std::mutex namesLock;
std::map<std::string, ObjectHeader*>& names() {
  static auto* map = new std::map<std::string, ObjectHeader*>;
  return *map;
}

// Takes a reference only while the object is still alive.
bool tryReference(ObjectHeader* object) {
  long count = object->references.load();
  while (count > 0) {
    if (object->references.compare_exchange_weak(count, count + 1)) return true;
  }
  return false;
}

struct HandleTable {
  std::mutex lock;
  std::vector<ObjectHeader*> slots;  // handle value = (index + 1) * 4
  std::vector<size_t> free;
};
HandleTable& handles() {
  static auto* table = [] {
    auto* t = new HandleTable;
    // Room for the handles of a busy process, so that opening and closing
    // them (a connection's events) does not grow the table each time.
    t->slots.reserve(1024);
    t->free.reserve(1024);
    return t;
  }();
  return *table;
}

}  // namespace

void referenceObject(ObjectHeader* object) {
  if (object->references.fetch_add(1) <= 0) fault("reference taken on an object that was already destroyed");
}

void dereferenceObject(ObjectHeader* object) {
  long before = object->references.fetch_sub(1);
  if (before <= 0) fault("object dereferenced more often than referenced");
  if (before != 1) return;
  if (!object->name.empty()) {
    std::lock_guard<std::mutex> lock(namesLock);
    auto it = names().find(object->name);
    if (it != names().end() && it->second == object) names().erase(it);
  }
  object->destroy(object);
}

ObjectHeader* findNamedObject(const std::string& name) {
  std::lock_guard<std::mutex> lock(namesLock);
  auto it = names().find(name);
  if (it == names().end() || !tryReference(it->second)) return nullptr;
  return it->second;
}

bool nameObject(ObjectHeader* object, const std::string& name) {
  std::lock_guard<std::mutex> lock(namesLock);
  auto it = names().find(name);
  if (it != names().end() && it->second->references.load() > 0) return false;
  object->name = name;
  names()[name] = object;
  return true;
}

uintptr_t insertHandle(ObjectHeader* object) {
  HandleTable& t = handles();
  std::lock_guard<std::mutex> lock(t.lock);
  size_t index;
  if (!t.free.empty()) {
    index = t.free.back();
    t.free.pop_back();
    t.slots[index] = object;
  } else {
    index = t.slots.size();
    t.slots.push_back(object);
  }
  return (uintptr_t)(index + 1) * 4;
}

namespace {
bool slotOf(uintptr_t handle, size_t* index) {
  if (handle == 0 || handle % 4 != 0) return false;
  *index = handle / 4 - 1;
  return *index < handles().slots.size() && handles().slots[*index] != nullptr;
}
}  // namespace

ObjectHeader* referenceHandle(uintptr_t handle) {
  HandleTable& t = handles();
  std::lock_guard<std::mutex> lock(t.lock);
  size_t index;
  if (!slotOf(handle, &index)) return nullptr;
  referenceObject(t.slots[index]);
  return t.slots[index];
}

ObjectHeader* removeHandle(uintptr_t handle) {
  HandleTable& t = handles();
  std::lock_guard<std::mutex> lock(t.lock);
  size_t index;
  if (!slotOf(handle, &index)) return nullptr;
  ObjectHeader* object = t.slots[index];
  t.slots[index] = nullptr;
  t.free.push_back(index);
  return object;
}

std::vector<uintptr_t> openHandles() {
  HandleTable& t = handles();
  std::lock_guard<std::mutex> lock(t.lock);
  std::vector<uintptr_t> open;
  for (size_t i = 0; i < t.slots.size(); ++i) {
    if (t.slots[i] != nullptr) open.push_back((i + 1) * 4);
  }
  return open;
}

std::mutex& dispatcherLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// A thread in waitForKeys, linked into the list of waiters (under the lock).
// A thread's waiter outlives it (it goes back to a free list for the next
// thread), since a wake-up delivered after the lock's release may reach a
// waiter whose thread has stopped waiting; a waiter that is woken then
// finds itself not signalled and sleeps on.
struct Waiter {
  std::condition_variable woken;
  const void* const* keys = nullptr;
  size_t count = 0;
  bool signalled = false;
  Waiter* next = nullptr;
};

namespace {

Waiter* waiters = nullptr;      // waiting now
Waiter* freeWaiters = nullptr;  // of threads that have ended (linked by next)

struct ThreadWaiter {
  Waiter* waiter = nullptr;
  ~ThreadWaiter() {
    if (waiter == nullptr) return;
    std::lock_guard<std::mutex> lock(dispatcherLock());
    waiter->next = freeWaiters;
    freeWaiters = waiter;
  }
};

// Under the lock.
Waiter& threadWaiter() {
  static thread_local ThreadWaiter mine;
  if (mine.waiter == nullptr) {
    if (freeWaiters != nullptr) {
      mine.waiter = freeWaiters;
      freeWaiters = freeWaiters->next;
      mine.waiter->next = nullptr;
    } else {
      mine.waiter = new Waiter;
    }
  }
  return *mine.waiter;
}

}  // namespace

SignalScope::SignalScope() : lock_(dispatcherLock()) {}

SignalScope::~SignalScope() {
  lock_.unlock();
  for (size_t i = 0; i < count_; ++i) woken_[i]->woken.notify_one();
}

void SignalScope::wake(const void* key) {
  for (Waiter* w = waiters; w != nullptr; w = w->next) {
    for (size_t i = 0; i < w->count; ++i) {
      if (w->keys[i] == key) {
        w->signalled = true;
        if (count_ < capacity) {
          woken_[count_++] = w;
        } else {
          w->woken.notify_one();
        }
        break;
      }
    }
  }
}

bool waitForKeys(std::unique_lock<std::mutex>& lock, const void* const* keys, size_t count,
                 const std::chrono::steady_clock::time_point* deadline) {
  Waiter& self = threadWaiter();
  self.keys = keys;
  self.count = count;
  self.signalled = false;
  self.next = waiters;
  waiters = &self;
  bool inTime = true;
  auto signalled = [&self] { return self.signalled; };
  if (deadline == nullptr) {
    self.woken.wait(lock, signalled);
  } else {
    inTime = self.woken.wait_until(lock, *deadline, signalled);
  }
  for (Waiter** at = &waiters; *at != nullptr; at = &(*at)->next) {
    if (*at == &self) {
      *at = self.next;
      break;
    }
  }
  self.keys = nullptr;
  self.count = 0;
  return inTime;
}

}  // namespace model
