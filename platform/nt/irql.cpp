// IRQL and spin locks, with the checks a verifier makes: the IRQL each
// routine needs, releasing only what the thread holds, and the order in
// which locks are taken (an inversion of any two locks is a fault, even when
// it did not deadlock this time).
#include <sched.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "core/fault.h"
#include "core/testaids.h"
#include "core/threadstate.h"
#include "internal.h"

namespace {

KSPIN_LOCK cancelSpinLock = 0;

// Lock-order history: an edge a -> b means b was taken while a was held.
std::mutex orderLock;
std::map<const void*, std::set<const void*>>& orderEdges() {
  static auto* edges = new std::map<const void*, std::set<const void*>>;
  return *edges;
}

std::string nameOf(const void* lock) {
  if (lock == &cancelSpinLock) return "the cancel spin lock";
  return "the spin lock at " + model::describeAddress(lock);
}

bool reachable(const void* from, const void* to, std::set<const void*>* seen) {
  if (from == to) return true;
  if (!seen->insert(from).second) return false;
  auto it = orderEdges().find(from);
  if (it == orderEdges().end()) return false;
  for (const void* next : it->second) {
    if (reachable(next, to, seen)) return true;
  }
  return false;
}

void recordOrder(const void* lock, const std::vector<const void*>& held) {
  std::lock_guard<std::mutex> guard(orderLock);
  for (const void* h : held) {
    // An order seen before was checked when it was first recorded, and every
    // order recorded since was checked against it: nothing to search (and
    // nothing to allocate) on the hot paths.
    auto known = orderEdges().find(h);
    if (known != orderEdges().end() && known->second.count(lock) != 0) continue;
    std::set<const void*> seen;
    if (reachable(lock, h, &seen)) {
      model::fault("lock order inversion: %s is being taken while %s is held, but earlier %s was taken while %s "
                   "was held",
                   nameOf(lock).c_str(), nameOf(h).c_str(), nameOf(h).c_str(), nameOf(lock).c_str());
    }
    orderEdges()[h].insert(lock);
  }
}

// A held lock's word is its holder's token (the address of its thread
// state, so bit 0 is free); a processor that spins on it sets bit 0, and
// the holder then gives up its processor for a moment after the release, as
// a real holder goes on with other work: the spinner takes the lock in that
// gap, and a routine that drops the lock and takes it again does not keep
// it for itself (which would hide the races of such gaps). A test aid: a
// release build lets the holder go on.
const ULONG_PTR contended = 1;

void takeLock(PKSPIN_LOCK lock) {
  model::ThreadState& t = model::thisThread();
  ULONG_PTR token = (ULONG_PTR)&t;
  if ((__atomic_load_n(lock, __ATOMIC_RELAXED) & ~contended) == token) {
    model::fault("%s taken again by the thread that holds it (a deadlock on a real system)", nameOf(lock).c_str());
  }
  if (!t.heldLocks.empty()) recordOrder(lock, t.heldLocks);
  int spins = 0;
  ULONG_PTR expected = 0;
  while (!__atomic_compare_exchange_n(lock, &expected, token, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
    if (expected != 0 && (expected & contended) == 0) {
      __atomic_compare_exchange_n(lock, &expected, expected | contended, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
    }
    expected = 0;
    if (++spins > 50) sched_yield();
  }
  t.heldLocks.push_back(lock);
}

void dropLock(PKSPIN_LOCK lock) {
  model::ThreadState& t = model::thisThread();
  auto it = std::find(t.heldLocks.rbegin(), t.heldLocks.rend(), (const void*)lock);
  if (it == t.heldLocks.rend() || (__atomic_load_n(lock, __ATOMIC_RELAXED) & ~contended) != (ULONG_PTR)&t) {
    model::fault("%s released by a thread that does not hold it", nameOf(lock).c_str());
  }
  t.heldLocks.erase(std::next(it).base());
  if ((__atomic_exchange_n(lock, 0, __ATOMIC_RELEASE) & contended) != 0 && model::testAids) sched_yield();
}

}  // namespace

namespace model {

bool holdsSpinLocks() { return !thisThread().heldLocks.empty(); }

bool holdsCancelSpinLock() {
  const auto& held = thisThread().heldLocks;
  return std::find(held.begin(), held.end(), (const void*)&cancelSpinLock) != held.end();
}

void requirePassiveWithoutLocks(const char* where) {
  ThreadState& t = thisThread();
  if (t.irql != PASSIVE_LEVEL) fault("%s at IRQL %u; it needs PASSIVE_LEVEL", where, t.irql);
  if (!t.heldLocks.empty()) fault("%s while holding %s", where, nameOf(t.heldLocks.back()).c_str());
}

void releaseLockMemory(const void* begin, size_t size, const char* what) {
  const char* b = static_cast<const char*>(begin);
  auto inside = [&](const void* p) { return p >= (const void*)b && p < (const void*)(b + size); };
  for (const void* held : thisThread().heldLocks) {
    if (inside(held)) fault("%s freed while the thread holds %s in it", what, nameOf(held).c_str());
  }
  std::lock_guard<std::mutex> guard(orderLock);
  auto& edges = orderEdges();
  for (auto it = edges.begin(); it != edges.end();) {
    if (inside(it->first)) {
      it = edges.erase(it);
      continue;
    }
    for (auto target = it->second.begin(); target != it->second.end();) {
      target = inside(*target) ? it->second.erase(target) : std::next(target);
    }
    ++it;
  }
}

}  // namespace model

KIRQL KeGetCurrentIrql() { return model::thisThread().irql; }

KIRQL KfRaiseIrql(KIRQL newIrql) {
  model::ThreadState& t = model::thisThread();
  if (newIrql < t.irql) model::fault("KfRaiseIrql to %u below the current IRQL %u", newIrql, t.irql);
  KIRQL old = t.irql;
  t.irql = newIrql;
  return old;
}

void KfLowerIrql(KIRQL newIrql) {
  model::ThreadState& t = model::thisThread();
  if (newIrql > t.irql) model::fault("KfLowerIrql to %u above the current IRQL %u", newIrql, t.irql);
  if (newIrql < DISPATCH_LEVEL && !t.heldLocks.empty()) {
    model::fault("IRQL lowered to %u while holding %s", newIrql, nameOf(t.heldLocks.back()).c_str());
  }
  t.irql = newIrql;
}

KIRQL KfAcquireSpinLock(PKSPIN_LOCK lock) {
  model::ThreadState& t = model::thisThread();
  if (t.irql > DISPATCH_LEVEL) model::fault("KfAcquireSpinLock at IRQL %u", t.irql);
  KIRQL old = t.irql;
  t.irql = DISPATCH_LEVEL;
  takeLock(lock);
  return old;
}

void KfReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql) {
  model::ThreadState& t = model::thisThread();
  if (t.irql != DISPATCH_LEVEL) {
    model::fault("KfReleaseSpinLock of %s at IRQL %u; it is released at DISPATCH_LEVEL", nameOf(lock).c_str(),
                 t.irql);
  }
  if (newIrql > DISPATCH_LEVEL) model::fault("KfReleaseSpinLock to IRQL %u", newIrql);
  dropLock(lock);
  KfLowerIrql(newIrql);
}

void KefAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) {
  model::ThreadState& t = model::thisThread();
  if (t.irql != DISPATCH_LEVEL) {
    model::fault("KefAcquireSpinLockAtDpcLevel of %s at IRQL %u; it needs DISPATCH_LEVEL", nameOf(lock).c_str(),
                 t.irql);
  }
  takeLock(lock);
}

void KefReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) {
  model::ThreadState& t = model::thisThread();
  if (t.irql != DISPATCH_LEVEL) {
    model::fault("KefReleaseSpinLockFromDpcLevel of %s at IRQL %u; it needs DISPATCH_LEVEL", nameOf(lock).c_str(),
                 t.irql);
  }
  dropLock(lock);
}

void IoAcquireCancelSpinLock(PKIRQL irql) { *irql = KfAcquireSpinLock(&cancelSpinLock); }

void IoReleaseCancelSpinLock(KIRQL irql) { KfReleaseSpinLock(&cancelSpinLock, irql); }
