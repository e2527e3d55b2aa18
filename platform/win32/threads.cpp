// Threads, thread ids, sleeping and the tick count. A thread created here
// ends the way a Windows thread does: its outstanding requests are cancelled
// and waited for before its handle is signalled.
#include <time.h>

#include <condition_variable>
#include <thread>

#include "core/fault.h"
#include "core/io.h"
#include "core/threadstate.h"
#include "nt/internal.h"
#include "win32.h"

namespace {

using model::ObjectHeader;

// The state of a thread made by CreateThread: the routine and parameter that run calls, the id
// handed out before the thread starts, and the exit state read by waits and GetExitCodeThread.
struct ThreadBody {
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;
  DWORD id = 0;           // given before the thread runs
  bool exited = false;    // under the dispatcher lock
  // Stays STILL_ACTIVE until run stores the routine's return value, so GetExitCodeThread on a
  // thread still running answers STILL_ACTIVE.
  DWORD exitCode = STILL_ACTIVE;
};
typedef model::ObjectOf<ThreadBody> ThreadObject;

void destroyThread(ObjectHeader* header) { delete reinterpret_cast<ThreadObject*>(header); }

// First sets the thread-local id, so that GetCurrentThreadId inside the start routine gives the id
// the creator already holds. After the routine returns, it faults if IRQL is still raised or a
// spin lock is held, cancels the thread's outstanding requests, and then marks the exit.
void run(ThreadObject* thread) {
  model::ThreadState& state = model::thisThread();
  state.modelCreated = true;
  state.id = thread->body.id;
  SetLastError(0);
  DWORD code = thread->body.start(thread->body.parameter);
  if (state.irql != PASSIVE_LEVEL || model::holdsSpinLocks()) {
    model::fault("thread %u ended at IRQL %u or holding a spin lock", state.id, state.irql);
  }
  // The requests are cancelled before exited is set, so a wait on the thread's handle cannot end
  // while any of its requests are still outstanding.
  model::cancelExitingThreadRequests(state.id);
  {
    // The exit code and flag are set inside the SignalScope, and the wake is keyed by the header,
    // so a waiter in WaitForSingleObject sees both together.
    model::SignalScope signal;
    thread->body.exitCode = code;
    thread->body.exited = true;
    signal.wake(&thread->header);
  }
  // Drops the running thread's reference, one of the two set in CreateThread; the handle's
  // reference stays until CloseHandle.
  model::dereferenceObject(&thread->header);
}

}  // namespace

namespace model {

// Read by the wait code while it holds the dispatcher lock.
bool threadExited(ObjectHeader* thread) { return reinterpret_cast<ThreadObject*>(thread)->body.exited; }

// Faults, rather than failing the call, when a blocking call is made at raised IRQL or while a
// spin lock is held.
void requireWaitAllowed(const char* what) {
  ThreadState& t = thisThread();
  if (t.irql != PASSIVE_LEVEL || holdsSpinLocks()) fault("%s at IRQL %u or holding a spin lock", what, t.irql);
}

}  // namespace model

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    LPDWORD threadId) {
  // A null routine is checked first: a null routine with CREATE_SUSPENDED gives
  // ERROR_INVALID_PARAMETER, not ERROR_NOT_SUPPORTED.
  if (start == nullptr || (flags & CREATE_SUSPENDED) != 0) {
    SetLastError(start == nullptr ? ERROR_INVALID_PARAMETER : ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  ThreadObject* thread = new ThreadObject;
  thread->header.kind = model::ObjectKind::Thread;
  thread->header.destroy = destroyThread;
  thread->header.references = 2;  // the handle's and the running thread's
  thread->body.start = start;
  thread->body.parameter = parameter;
  // The id is given here, so the creator goes on at once, as on Windows,
  // instead of waiting for the new thread to run.
  const DWORD id = thread->body.id = model::newThreadId();
  // If std::thread throws, run never started, so neither reference is in use and the object is
  // deleted outright.
  try {
    std::thread(run, thread).detach();
  } catch (...) {
    delete thread;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The handle is inserted after the thread is started, so the thread may already have exited; its
  // reference is still there because it was counted in advance.
  if (threadId != nullptr) *threadId = id;
  return (HANDLE)model::insertHandle(&thread->header);
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
  ObjectHeader* object = model::referenceHandle((uintptr_t)handle);
  if (object == nullptr || object->kind != model::ObjectKind::Thread) {
    if (object != nullptr) model::dereferenceObject(object);
    return model::failWith(ERROR_INVALID_HANDLE);
  }
  {
    // Taken under the dispatcher lock, the lock that the exit state is written under.
    std::lock_guard<std::mutex> lock(model::dispatcherLock());
    *exitCode = reinterpret_cast<ThreadObject*>(object)->body.exitCode;
  }
  model::dereferenceObject(object);
  return TRUE;
}

BOOL CancelSynchronousIo(HANDLE handle) {
  ObjectHeader* object = model::referenceHandle((uintptr_t)handle);
  if (object == nullptr || object->kind != model::ObjectKind::Thread) {
    if (object != nullptr) model::dereferenceObject(object);
    return model::failWith(ERROR_INVALID_HANDLE);
  }
  DWORD id;
  {
    std::lock_guard<std::mutex> lock(model::dispatcherLock());
    id = reinterpret_cast<ThreadObject*>(object)->body.id;
  }
  model::dereferenceObject(object);
  // ERROR_NOT_FOUND when cancelSynchronousRequests reports that it cancelled nothing for that
  // thread id.
  if (!model::cancelSynchronousRequests(id)) return model::failWith(ERROR_NOT_FOUND);
  return TRUE;
}

DWORD GetCurrentThreadId() { return model::thisThread().id; }

// Both a yield (0) and a real sleep fault when called at raised IRQL or while holding a spin lock.
void Sleep(DWORD milliseconds) {
  model::requireWaitAllowed("Sleep");
  if (milliseconds == 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

DWORD GetTickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Monotonic milliseconds cut to 32 bits, so the count wraps after about 49.7 days. For example,
  // 5 s and 250000000 ns give 5250.
  return (DWORD)((uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000);
}
