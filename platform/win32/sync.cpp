// Handles, events and waits. Every wait and signal goes through the model's
// dispatcher lock, so a kernel-side KeSetEvent on an event handed over by
// handle wakes a Win32 wait on it.
#include <chrono>
#include <cstring>

#include "core/io.h"
#include "core/objects.h"
#include "model/ntddk.h"
#include "model/windows.h"
#include "win32.h"

namespace {

using model::ObjectHeader;
using model::ObjectKind;
typedef model::ObjectOf<KEVENT> EventObject;

void destroyEvent(ObjectHeader* header) { delete reinterpret_cast<EventObject*>(header); }

// Under the dispatcher lock: whether the object is signalled; a wait that
// succeeds on an auto-reset event takes the signal.
bool signalled(ObjectHeader* object, bool consume) {
  switch (object->kind) {
    case ObjectKind::Event: {
      KEVENT* event = static_cast<KEVENT*>(model::bodyOf(object));
      if (event->Header.SignalState == 0) return false;
      if (consume && event->Header.Type == SynchronizationEvent) event->Header.SignalState = 0;
      return true;
    }
    case ObjectKind::Thread:
      return model::threadExited(object);
    case ObjectKind::File:
      return model::fileCompletionEvent(object)->Header.SignalState != 0;
    case ObjectKind::HostFile:
      return true;
  }
  return false;
}

// What a signal of the object is keyed by (see model::SignalScope).
const void* keyOf(ObjectHeader* object) {
  switch (object->kind) {
    case ObjectKind::Event: return model::bodyOf(object);
    case ObjectKind::File: return model::fileCompletionEvent(object);
    default: return object;
  }
}

// A wait keeps what it waits on on its stack: it allocates nothing.
DWORD waitFor(ObjectHeader* const* objects, size_t count, bool all, DWORD milliseconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  const void* keys[MAXIMUM_WAIT_OBJECTS];
  for (size_t i = 0; i < count; ++i) keys[i] = keyOf(objects[i]);
  std::unique_lock<std::mutex> lock(model::dispatcherLock());
  for (;;) {
    if (all) {
      bool every = true;
      for (ObjectHeader* const* o = objects; o != objects + count; ++o) every = every && signalled(*o, false);
      if (every) {
        for (ObjectHeader* const* o = objects; o != objects + count; ++o) signalled(*o, true);
        return WAIT_OBJECT_0;
      }
    } else {
      for (size_t i = 0; i < count; ++i) {
        if (signalled(objects[i], true)) return WAIT_OBJECT_0 + (DWORD)i;
      }
    }
    if (!model::waitForKeys(lock, keys, count, milliseconds == INFINITE ? nullptr : &deadline)) {
      // One last look: a signal may have come with the time-out. A wait for
      // all of them that still lacks one has timed out, however many others
      // are signalled.
      bool enough = all;
      for (ObjectHeader* const* o = objects; o != objects + count; ++o) {
        enough = all ? enough && signalled(*o, false) : enough || signalled(*o, false);
      }
      if (!enough) return WAIT_TIMEOUT;
    }
  }
}

}  // namespace

namespace model {

ObjectHeader* referenceEvent(HANDLE handle) {
  ObjectHeader* object = referenceHandle((uintptr_t)handle);
  if (object != nullptr && object->kind != ObjectKind::Event) {
    dereferenceObject(object);
    object = nullptr;
  }
  return object;
}

}  // namespace model

BOOL CloseHandle(HANDLE handle) {
  ObjectHeader* object = model::removeHandle((uintptr_t)handle);
  if (object == nullptr) return model::failWith(ERROR_INVALID_HANDLE);
  if (object->kind == ObjectKind::File) {
    model::closeFileHandle(object);
  } else {
    model::dereferenceObject(object);
  }
  return TRUE;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  if (name != nullptr && name[0] != '\0') {
    ObjectHeader* existing = model::findNamedObject(name);
    if (existing != nullptr) {
      if (existing->kind != ObjectKind::Event) {
        model::dereferenceObject(existing);
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      SetLastError(ERROR_ALREADY_EXISTS);
      return (HANDLE)model::insertHandle(existing);
    }
  }
  EventObject* event = new EventObject;
  event->header.kind = ObjectKind::Event;
  event->header.destroy = destroyEvent;
  KeInitializeEvent(&event->body, manualReset ? NotificationEvent : SynchronizationEvent, initialState ? TRUE : FALSE);
  if (name != nullptr && name[0] != '\0' && !model::nameObject(&event->header, name)) {
    // Another thread created the name meanwhile: use that one.
    delete event;
    return CreateEventA(nullptr, manualReset, initialState, name);
  }
  SetLastError(ERROR_SUCCESS);
  return (HANDLE)model::insertHandle(&event->header);
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) {
  ObjectHeader* existing = name != nullptr ? model::findNamedObject(name) : nullptr;
  if (existing == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (existing->kind != ObjectKind::Event) {
    model::dereferenceObject(existing);
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return (HANDLE)model::insertHandle(existing);
}

BOOL SetEvent(HANDLE handle) {
  ObjectHeader* object = model::referenceEvent(handle);
  if (object == nullptr) return model::failWith(ERROR_INVALID_HANDLE);
  KeSetEvent(static_cast<KEVENT*>(model::bodyOf(object)), 0, FALSE);
  model::dereferenceObject(object);
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  ObjectHeader* object = model::referenceEvent(handle);
  if (object == nullptr) return model::failWith(ERROR_INVALID_HANDLE);
  KeResetEvent(static_cast<KEVENT*>(model::bodyOf(object)));
  model::dereferenceObject(object);
  return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  ObjectHeader* objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = model::referenceHandle((uintptr_t)handles[i]);
    if (objects[i] == nullptr) {
      for (DWORD j = 0; j < i; ++j) model::dereferenceObject(objects[j]);
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  model::requireWaitAllowed("WaitForMultipleObjects");
  DWORD result = waitFor(objects, count, waitAll != FALSE, milliseconds);
  for (DWORD i = 0; i < count; ++i) model::dereferenceObject(objects[i]);
  return result;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}
