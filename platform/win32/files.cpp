// Files and devices: CreateFileA on "\\.\NAME" opens a device of the kernel
// model, and the read, write and control calls turn into its requests. Any
// other name is a file of the host, read and written synchronously.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/io.h"
#include "model/ntddk.h"
#include "model/ntddser.h"
#include "win32.h"

namespace {

using model::ObjectHeader;
using model::ObjectKind;

// A host file handle's body: the descriptor of the open file, or -1 until one is stored.
struct HostFile {
  int fd = -1;
};
typedef model::ObjectOf<HostFile> HostFileObject;

// Installed as the destroy hook of each host file object: closes the descriptor when one was
// stored, then frees the whole object, header included.
void destroyHostFile(ObjectHeader* header) {
  HostFileObject* f = reinterpret_cast<HostFileObject*>(header);
  if (f->body.fd >= 0) ::close(f->body.fd);
  delete f;
}

// Maps the errno of a failed host call to the Win32 code callers test; any errno not listed
// becomes ERROR_GEN_FAILURE. EISDIR, as from opening a directory for writing, reads as
// ERROR_ACCESS_DENIED like a permission error.
DWORD errnoToWin32(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    default: return ERROR_GEN_FAILURE;
  }
}

HANDLE openHostFile(LPCSTR name, DWORD access, DWORD creation) {
  int flags = O_CLOEXEC;
  // GENERIC_ALL counts as both read and write; an access of 0 still opens read-only, since open
  // needs one of its three modes.
  bool read = (access & (GENERIC_READ | GENERIC_ALL)) != 0;
  bool write = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
  flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  // CREATE_NEW fails with EEXIST, so ERROR_FILE_EXISTS, on an existing file; OPEN_EXISTING and
  // TRUNCATE_EXISTING, having no O_CREAT, fail with ERROR_FILE_NOT_FOUND on a missing one.
  switch (creation) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  // The mode 0644, less the process umask, applies only when O_CREAT makes a new file.
  int fd = ::open(name, flags, 0644);
  if (fd < 0) {
    SetLastError(errnoToWin32(errno));
    return INVALID_HANDLE_VALUE;
  }
  struct stat info;
  // A read-only open of a directory succeeds on Linux, so a directory is refused here by hand and
  // its descriptor closed.
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  HostFileObject* f = new HostFileObject;
  f->header.kind = ObjectKind::HostFile;
  f->header.destroy = destroyHostFile;
  f->body.fd = fd;
  SetLastError((creation == CREATE_ALWAYS || creation == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return (HANDLE)model::insertHandle(&f->header);
}

// Writes loop until all `length` bytes are out, retrying after EINTR; a read takes a single
// successful read call. Example: a read of 4096 bytes with 100 left sets *done to 100, and at the
// end of the file it sets 0 and still succeeds. On failure *done holds what was moved before it.
BOOL hostTransfer(ObjectHeader* object, bool write, void* buffer, DWORD length, LPDWORD done) {
  int fd = reinterpret_cast<HostFileObject*>(object)->body.fd;
  DWORD total = 0;
  while (total < length) {
    ssize_t n = write ? ::write(fd, static_cast<char*>(buffer) + total, length - total)
                      : ::read(fd, static_cast<char*>(buffer) + total, length - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (done != nullptr) *done = total;
      return model::failWith(errnoToWin32(errno));
    }
    // A zero return ends the loop: the end of the file for a read, and for a write a call that
    // made no progress and would otherwise repeat forever.
    if (n == 0) break;
    total += (DWORD)n;
    if (!write) break;  // a read returns what is there
  }
  if (done != nullptr) *done = total;
  return TRUE;
}

// The outcome of a completed request as a Win32 call reports it: success
// codes (STATUS_TIMEOUT among them) succeed with their byte count.
BOOL report(NTSTATUS status, ULONG_PTR information, LPDWORD bytes) {
  // Warning statuses, neither success nor error, keep their byte count but still fail with the
  // mapped Win32 error; error statuses report 0 bytes.
  if (bytes != nullptr) *bytes = NT_ERROR(status) ? 0 : (DWORD)information;
  if (NT_SUCCESS(status)) return TRUE;
  return model::failWith(model::win32ErrorOf(status));
}

// Without an OVERLAPPED the request is submitted and reported straight from `result`. With one,
// the caller's event handle is resolved to an object first, and an invalid handle fails before
// anything is submitted.
BOOL deviceRequest(ObjectHeader* file, const model::IoRequest& request, LPDWORD bytes, LPOVERLAPPED overlapped) {
  if (bytes != nullptr) *bytes = 0;
  if (overlapped == nullptr) {
    model::IoResult result;
    model::submitRequest(file, request, nullptr, nullptr, &result);
    return report(result.status, result.information, bytes);
  }
  ObjectHeader* event = nullptr;
  if (overlapped->hEvent != nullptr) {
    event = model::referenceEvent(overlapped->hEvent);
    if (event == nullptr) return model::failWith(ERROR_INVALID_HANDLE);
  }
  model::IoResult result;
  NTSTATUS status = model::submitRequest(file, request, overlapped, event, &result);
  // The event reference taken above is dropped as soon as submitRequest returns.
  if (event != nullptr) model::dereferenceObject(event);
  // Only a file opened with FILE_FLAG_OVERLAPPED may leave a request pending; the caller then gets
  // ERROR_IO_PENDING and collects the outcome later through GetOverlappedResult.
  if (!model::isSynchronousFile(file) && status == STATUS_PENDING) return model::failWith(ERROR_IO_PENDING);
  // Otherwise the outcome is read back from the caller's OVERLAPPED: Internal holds the status and
  // InternalHigh the byte count, both loaded atomically with acquire ordering.
  return report((NTSTATUS)(ULONG)__atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE),
                __atomic_load_n(&overlapped->InternalHigh, __ATOMIC_ACQUIRE), bytes);
}

// Runs `work` with the file behind the handle; ERROR_INVALID_HANDLE when
// the handle is no file.
template <class Work>
BOOL withFile(HANDLE handle, bool hostAllowed, Work work) {
  // The handle's object stays referenced while `work` runs and is dereferenced on every path, a
  // kind mismatch included. With hostAllowed false, a host file handle fails like an unknown one.
  ObjectHeader* object = model::referenceHandle((uintptr_t)handle);
  if (object == nullptr || (object->kind != ObjectKind::File && !(hostAllowed && object->kind == ObjectKind::HostFile))) {
    if (object != nullptr) model::dereferenceObject(object);
    return model::failWith(ERROR_INVALID_HANDLE);
  }
  BOOL result = work(object);
  model::dereferenceObject(object);
  return result;
}

}  // namespace

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD creation, DWORD flags, HANDLE) {
  if (name == nullptr || name[0] == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (std::strncmp(name, "\\\\.\\", 4) != 0) return openHostFile(name, access, creation);
  // A device can only be opened, never created, so only the two dispositions that accept an
  // existing object pass.
  if (creation != OPEN_EXISTING && creation != OPEN_ALWAYS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  NTSTATUS status;
  // FILE_FLAG_OVERLAPPED makes the device file asynchronous, which deviceRequest checks before it
  // returns ERROR_IO_PENDING.
  ObjectHeader* file = model::openDevice(name, access, (flags & FILE_FLAG_OVERLAPPED) != 0, &status);
  if (file == nullptr) {
    SetLastError(model::win32ErrorOf(status));
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return (HANDLE)model::insertHandle(file);
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD length, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
  // Windows probes the caller's buffer and refuses one it cannot reach.
  if (buffer == nullptr && length != 0) return model::failWith(ERROR_NOACCESS);
  return withFile(handle, true, [&](ObjectHeader* file) {
    if (file->kind == ObjectKind::HostFile) return hostTransfer(file, false, buffer, length, bytesRead);
    model::IoRequest request;
    request.major = IRP_MJ_READ;
    // The read buffer travels as the request's output side, and its length bounds what the device
    // may fill.
    request.output = buffer;
    request.outputLength = length;
    return deviceRequest(file, request, bytesRead, overlapped);
  });
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD length, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
  if (buffer == nullptr && length != 0) return model::failWith(ERROR_NOACCESS);
  return withFile(handle, true, [&](ObjectHeader* file) {
    if (file->kind == ObjectKind::HostFile) {
      return hostTransfer(file, true, const_cast<void*>(buffer), length, bytesWritten);
    }
    model::IoRequest request;
    request.major = IRP_MJ_WRITE;
    // Written data travels as the request's input side.
    request.input = buffer;
    request.inputLength = length;
    return deviceRequest(file, request, bytesWritten, overlapped);
  });
}

BOOL DeviceIoControl(HANDLE handle, DWORD code, LPVOID input, DWORD inputLength, LPVOID output, DWORD outputLength,
                     LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
  // Control codes reach devices only; a host file handle fails with ERROR_INVALID_HANDLE. A null
  // buffer forces its length to 0, so the device never sees a length for an absent buffer.
  return withFile(handle, false, [&](ObjectHeader* file) {
    model::IoRequest request;
    request.major = IRP_MJ_DEVICE_CONTROL;
    request.code = code;
    request.input = input;
    request.inputLength = input != nullptr ? inputLength : 0;
    request.output = output;
    request.outputLength = output != nullptr ? outputLength : 0;
    return deviceRequest(file, request, bytesReturned, overlapped);
  });
}

// Reads the outcome that deviceRequest or the completing request left in the OVERLAPPED. A request
// no longer pending returns at once; a pending one with wait FALSE fails with ERROR_IO_INCOMPLETE.
// Without an event in the block, the file handle itself is waited on.
BOOL GetOverlappedResult(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD bytes, BOOL wait) {
  if (overlapped == nullptr) return model::failWith(ERROR_INVALID_PARAMETER);
  if (__atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE) == (ULONG_PTR)STATUS_PENDING) {
    if (!wait) return model::failWith(ERROR_IO_INCOMPLETE);
    // One wait, as the system makes it: an event set by hand ends it even
    // though the request is still pending.
    DWORD result = WaitForSingleObject(overlapped->hEvent != nullptr ? overlapped->hEvent : handle, INFINITE);
    if (result == WAIT_FAILED) return FALSE;
  }
  NTSTATUS status = (NTSTATUS)(ULONG)__atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE);
  // The byte count is copied out even when the status is a failure.
  if (bytes != nullptr) *bytes = (DWORD)__atomic_load_n(&overlapped->InternalHigh, __ATOMIC_ACQUIRE);
  if (NT_SUCCESS(status)) return TRUE;
  return model::failWith(model::win32ErrorOf(status));
}

// Cancels only the requests the calling thread started on this file and succeeds whether or not
// any were found; host files are refused.
BOOL CancelIo(HANDLE handle) {
  return withFile(handle, false, [&](ObjectHeader* file) {
    model::cancelThreadRequests(file, GetCurrentThreadId());
    return TRUE;
  });
}

BOOL FlushFileBuffers(HANDLE handle) {
  // A host file is synced with fsync; a device gets a flush request submitted without OVERLAPPED,
  // reported the way a synchronous request is.
  return withFile(handle, true, [&](ObjectHeader* file) {
    if (file->kind == ObjectKind::HostFile) {
      return ::fsync(reinterpret_cast<HostFileObject*>(file)->body.fd) == 0 ? TRUE : model::failWith(errnoToWin32(errno));
    }
    model::IoRequest request;
    request.major = IRP_MJ_FLUSH_BUFFERS;
    return deviceRequest(file, request, nullptr, nullptr);
  });
}

// The Win32 timeouts are copied field by field into the serial driver's structure and set through
// DeviceIoControl, so a host file handle fails with ERROR_INVALID_HANDLE; the returned byte count
// is discarded.
BOOL SetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
  if (timeouts == nullptr) return model::failWith(ERROR_INVALID_PARAMETER);
  SERIAL_TIMEOUTS serial;
  serial.ReadIntervalTimeout = timeouts->ReadIntervalTimeout;
  serial.ReadTotalTimeoutMultiplier = timeouts->ReadTotalTimeoutMultiplier;
  serial.ReadTotalTimeoutConstant = timeouts->ReadTotalTimeoutConstant;
  serial.WriteTotalTimeoutMultiplier = timeouts->WriteTotalTimeoutMultiplier;
  serial.WriteTotalTimeoutConstant = timeouts->WriteTotalTimeoutConstant;
  DWORD bytes;
  return DeviceIoControl(handle, IOCTL_SERIAL_SET_TIMEOUTS, &serial, sizeof serial, nullptr, 0, &bytes, nullptr);
}

// The caller's structure is written only after the driver's query succeeds.
BOOL GetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
  if (timeouts == nullptr) return model::failWith(ERROR_INVALID_PARAMETER);
  SERIAL_TIMEOUTS serial;
  DWORD bytes;
  if (!DeviceIoControl(handle, IOCTL_SERIAL_GET_TIMEOUTS, nullptr, 0, &serial, sizeof serial, &bytes, nullptr)) {
    return FALSE;
  }
  timeouts->ReadIntervalTimeout = serial.ReadIntervalTimeout;
  timeouts->ReadTotalTimeoutMultiplier = serial.ReadTotalTimeoutMultiplier;
  timeouts->ReadTotalTimeoutConstant = serial.ReadTotalTimeoutConstant;
  timeouts->WriteTotalTimeoutMultiplier = serial.WriteTotalTimeoutMultiplier;
  timeouts->WriteTotalTimeoutConstant = serial.WriteTotalTimeoutConstant;
  return TRUE;
}

BOOL MoveFileExA(LPCSTR existing, LPCSTR target, DWORD flags) {
  if (existing == nullptr || target == nullptr) return model::failWith(ERROR_INVALID_PARAMETER);
  // Without MOVEFILE_REPLACE_EXISTING an existing target is refused here, because rename on Linux
  // would replace it without a word.
  if ((flags & MOVEFILE_REPLACE_EXISTING) == 0 && ::access(target, F_OK) == 0) {
    return model::failWith(ERROR_ALREADY_EXISTS);
  }
  if (::rename(existing, target) != 0) return model::failWith(errnoToWin32(errno));
  if ((flags & MOVEFILE_WRITE_THROUGH) != 0) {
    // The rename itself is made durable: the directory that holds it is synced.
    std::string directory = target;
    size_t slash = directory.rfind('/');
    // Example: "logs/a.txt" syncs "logs", "/a.txt" syncs "/", and "a.txt" syncs ".".
    directory = slash == std::string::npos ? "." : slash == 0 ? "/" : directory.substr(0, slash);
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }
  return TRUE;
}

BOOL DeleteFileA(LPCSTR name) {
  if (name == nullptr) return model::failWith(ERROR_INVALID_PARAMETER);
  // unlink removes names only: a directory fails with EISDIR, which reads as ERROR_ACCESS_DENIED.
  if (::unlink(name) != 0) return model::failWith(errnoToWin32(errno));
  return TRUE;
}
