// Boot and tear-down of the kernel model, and loading and unloading drivers.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "core/fault.h"
#include "core/threadstate.h"
#include "io.h"
#include "model/kmodel.h"
#include "registry/store.h"

namespace model {
// Helpers the loader uses to find a driver's devices after DriverEntry or DriverUnload, to find
// symbolic links that still name deleted devices, and to clear the object names at shutdown.
std::vector<PDEVICE_OBJECT> devicesOf(PDRIVER_OBJECT driver);
std::vector<std::string> linksTo(const std::vector<PDEVICE_OBJECT>& targets);
std::vector<std::string> linksOfDeletedDevices();
void forgetAllNames();
}  // namespace model

namespace {

// One process-wide record, guarded by lock. Keys are folded service names, so two spellings of a
// service that differ only in case are one driver.
struct Kernel {
  std::mutex lock;
  bool booted = false;
  std::map<std::string, std::unique_ptr<ModelDriver>> drivers;  // by folded service name
};
// Allocated on first use and never deleted, so it stays usable while static destructors run.
Kernel& kernel() {
  static auto* k = new Kernel;
  return *k;
}

// The service name is appended to this to form the registry path handed to DriverEntry.
const char* const servicesKey = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";

// A counted string in memory of its own, filled from narrow text.
struct WideText {
  std::vector<WCHAR> text;
  UNICODE_STRING string;
  // Each byte is widened as unsigned, so bytes above 0x7F do not sign-extend. Length counts bytes
  // without the terminator and MaximumLength counts them with it: "ab" gives 2 and 3 units times
  // sizeof(WCHAR). Buffer points into text, so text must not grow afterwards.
  explicit WideText(const std::string& narrowText) {
    for (unsigned char c : narrowText) text.push_back((WCHAR)c);
    text.push_back(L'\0');
    string.Buffer = text.data();
    string.Length = (USHORT)((text.size() - 1) * sizeof(WCHAR));
    string.MaximumLength = (USHORT)(text.size() * sizeof(WCHAR));
  }
};

// Misuse before boot or after shutdown is a fault, not an error status.
void requireBooted(const char* what) {
  if (!kmodel::booted()) model::fault("%s while the kernel model is not booted", what);
}

// An unknown handle, or one that is not a file, gives STATUS_INVALID_HANDLE; the reference is
// dropped only if one was taken. On the success path the reference is held across submitRequest
// and released only after it returns.
NTSTATUS sendInformationRequest(HANDLE file, const model::IoRequest& request, ULONG_PTR* information) {
  model::ObjectHeader* header = model::referenceHandle((uintptr_t)file);
  if (header == nullptr || header->kind != model::ObjectKind::File) {
    if (header != nullptr) model::dereferenceObject(header);
    return STATUS_INVALID_HANDLE;
  }
  model::IoResult result;
  model::submitRequest(header, request, nullptr, nullptr, &result);
  model::dereferenceObject(header);
  if (information != nullptr) *information = result.information;
  return result.status;
}

// Every driver routine must come back at PASSIVE_LEVEL holding no spin lock; otherwise the fault
// names both the routine and the service.
void checkDriverRoutineReturn(const char* routine, const std::string& service) {
  model::ThreadState& t = model::thisThread();
  if (t.irql != PASSIVE_LEVEL) model::fault("%s of %s returned at IRQL %u", routine, service.c_str(), t.irql);
  if (model::holdsSpinLocks()) model::fault("%s of %s returned holding a spin lock", routine, service.c_str());
}

}  // namespace

namespace kmodel {

bool booted() {
  std::lock_guard<std::mutex> lock(kernel().lock);
  return kernel().booted;
}

// The flag is set under the lock before the clock and the I/O manager start, so a second boot
// faults even while the first is still starting. shutdown stops these two in reverse order.
void boot(const BootOptions& options) {
  {
    std::lock_guard<std::mutex> lock(kernel().lock);
    if (kernel().booted) model::fault("the kernel model is booted twice");
    kernel().booted = true;
  }
  model::startClock(options.manualClock, options.processors);
  model::startIoManager(options.deliveryPauseUs);
}

// Service names are copied under the lock first, because unloadDriver takes the lock itself and
// erases from the map. Work in flight and open files are checked before any unload. DPCs and the
// worker are drained again afterwards, because unload routines may queue work. Only after that are
// timers and pool checked.
void shutdown() {
  requireBooted("shutdown");
  std::vector<std::string> loaded;
  {
    std::lock_guard<std::mutex> lock(kernel().lock);
    for (auto& d : kernel().drivers) loaded.push_back(d.second->service);
  }
  model::waitForWorker();
  model::requireNoRequestsLeft();
  model::requireNoOpenFiles();
  for (const std::string& service : loaded) unloadDriver(service.c_str());
  waitForDpcs();
  model::waitForWorker();
  model::requireNoRequestsLeft();
  model::requireNoTimersLeft();
  model::requireNoPoolLeft();
  model::stopIoManager();
  model::stopClock();
  model::forgetAllNames();
  std::lock_guard<std::mutex> lock(kernel().lock);
  kernel().booted = false;
}

// The lock is released while DriverEntry runs. The duplicate check only rejects a service that is
// already recorded, with STATUS_OBJECT_NAME_COLLISION.
NTSTATUS loadDriver(const char* service, DriverEntryRoutine entry) {
  requireBooted("loadDriver");
  model::requirePassiveWithoutLocks("loadDriver");
  std::string key = model::foldCase(service);
  {
    std::lock_guard<std::mutex> lock(kernel().lock);
    if (kernel().drivers.count(key) != 0) return STATUS_OBJECT_NAME_COLLISION;
  }
  auto driver = std::make_unique<ModelDriver>();
  driver->service = service;
  driver->object = new DRIVER_OBJECT;
  std::memset(driver->object, 0, sizeof(DRIVER_OBJECT));
  driver->object->Type = 4;
  driver->object->Size = sizeof(DRIVER_OBJECT);
  driver->object->DriverInit = entry;

  // The registry path is valid during DriverEntry only, as on the system:
  // a driver that keeps the pointer finds it gone.
  {
    WideText path(std::string(servicesKey) + service);
    NTSTATUS status = entry(driver->object, &path.string);
    checkDriverRoutineReturn("DriverEntry", driver->service);
    // The path is poisoned before WideText frees it, so a kept pointer reads garbage even if the
    // memory is not reused.
    std::fill(path.text.begin(), path.text.end(), (WCHAR)0xDEAD);
    // A failing DriverEntry must have deleted every device it created. The driver object is then
    // freed and nothing is recorded.
    if (!NT_SUCCESS(status)) {
      std::vector<PDEVICE_OBJECT> left = model::devicesOf(driver->object);
      if (!left.empty()) {
        model::fault("DriverEntry of %s failed with 0x%08X but left the device %s behind", service, (unsigned)status,
                     left[0]->Model->name.c_str());
      }
      delete driver->object;
      return status;
    }
  }
  // Cleared on each device DriverEntry created, as the I/O manager does once DriverEntry succeeds.
  for (PDEVICE_OBJECT d : model::devicesOf(driver->object)) d->Flags &= ~(ULONG)DO_DEVICE_INITIALIZING;
  std::lock_guard<std::mutex> lock(kernel().lock);
  kernel().drivers[key] = std::move(driver);
  return STATUS_SUCCESS;
}

// ImagePath is read as UTF-16LE. Units below 0x80 are kept, others become '?', and the first zero
// unit or an odd trailing byte ends the path. For example, the bytes 2F 00 61 00 00 00 give "/a".
NTSTATUS loadDriverFromServiceKey(const char* service) {
  requireBooted("loadDriverFromServiceKey");
  model::registry::Value value;
  std::string key = std::string("HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\") + service;
  std::string path;
  if (model::registry::readValue(key, "ImagePath", &value) == model::registry::Result::Ok) {
    for (size_t i = 0; i + 1 < value.data.size(); i += 2) {
      unsigned unit = value.data[i] | (value.data[i + 1] << 8);
      if (unit == 0) break;
      path.push_back(unit < 0x80 ? (char)unit : '?');
    }
  } else {
    // Without ImagePath Windows loads the driver's default image; here that
    // is lib<service>.so beside the program, as an installation lays it out.
    char program[4096];
    // One byte is kept back because readlink writes no terminator.
    ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
    if (n <= 0) return STATUS_OBJECT_NAME_NOT_FOUND;
    program[n] = '\0';
    std::string directory(program);
    // The executable path is absolute, so a '/' is found; the +1 keeps the trailing slash.
    directory.erase(directory.rfind('/') + 1);
    path = directory + "lib" + service + ".so";
    if (access(path.c_str(), F_OK) != 0) return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  // RTLD_NOW makes a missing import fail here rather than mid-call. RTLD_LOCAL keeps each image's
  // DriverEntry out of the global namespace, so several drivers can each export one.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    model::warn("cannot load the driver image %s: %s", path.c_str(), dlerror());
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  auto entry = reinterpret_cast<DriverEntryRoutine>(dlsym(library, "DriverEntry"));
  if (entry == nullptr) {
    model::warn("the driver image %s exports no DriverEntry", path.c_str());
    dlclose(library);
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status = loadDriver(service, entry);
  if (!NT_SUCCESS(status)) {
    dlclose(library);
    return status;
  }
  std::lock_guard<std::mutex> lock(kernel().lock);
  // This relies on the entry loadDriver stored under the same folded key.
  kernel().drivers[model::foldCase(service)]->library = library;
  return status;
}

// The driver leaves the map first, so it cannot be found again. A service that is not loaded is a
// fault.
void unloadDriver(const char* service) {
  requireBooted("unloadDriver");
  model::requirePassiveWithoutLocks("unloadDriver");
  std::unique_ptr<ModelDriver> driver;
  {
    std::lock_guard<std::mutex> lock(kernel().lock);
    auto it = kernel().drivers.find(model::foldCase(service));
    if (it == kernel().drivers.end()) model::fault("unloadDriver of %s, which is not loaded", service);
    driver = std::move(it->second);
    kernel().drivers.erase(it);
  }
  // The worker is drained before the open-file check, so that queued requests have finished.
  model::waitForWorker();
  std::vector<PDEVICE_OBJECT> devices = model::devicesOf(driver->object);
  for (PDEVICE_OBJECT d : devices) {
    if (d->Model->openFiles > 0) {
      model::fault("%s unloaded while %d file(s) are open on %s", service, d->Model->openFiles, d->Model->name.c_str());
    }
  }
  if (driver->object->DriverUnload == nullptr) model::fault("%s has no unload routine", service);
  driver->object->DriverUnload(driver->object);
  checkDriverRoutineReturn("DriverUnload", driver->service);
  std::vector<PDEVICE_OBJECT> left = model::devicesOf(driver->object);
  if (!left.empty()) model::fault("%s unloaded without deleting %s", service, left[0]->Model->name.c_str());
  std::vector<std::string> links = model::linksOfDeletedDevices();
  if (!links.empty()) model::fault("%s unloaded leaving the symbolic link %s", service, links[0].c_str());
  // The library is closed last, because the driver object and the unload routine's code belong to
  // it until here.
  delete driver->object;
  if (driver->library != nullptr) dlclose(driver->library);
}

// The information class travels as the request code. The count the driver reports comes back
// through information.
NTSTATUS queryInformation(HANDLE file, int informationClass, void* buffer, ULONG length, ULONG_PTR* information) {
  model::IoRequest request;
  request.major = IRP_MJ_QUERY_INFORMATION;
  request.code = (uint32_t)informationClass;
  request.output = buffer;
  request.outputLength = length;
  return sendInformationRequest(file, request, information);
}

// The buffer goes in as input, and the information count is discarded.
NTSTATUS setInformation(HANDLE file, int informationClass, const void* buffer, ULONG length) {
  model::IoRequest request;
  request.major = IRP_MJ_SET_INFORMATION;
  request.code = (uint32_t)informationClass;
  request.input = buffer;
  request.inputLength = length;
  return sendInformationRequest(file, request, nullptr);
}

}  // namespace kmodel

// Objects by handle ---------------------------------------------------------------

namespace {
// An object type is only a kind tag. ExEventObjectType points at a pointer to eventType, so a type
// check compares kinds.
struct _OBJECT_TYPE_MODEL {
  model::ObjectKind kind;
};
_OBJECT_TYPE_MODEL eventType = {model::ObjectKind::Event};
POBJECT_TYPE eventTypePointer = reinterpret_cast<POBJECT_TYPE>(&eventType);
}  // namespace

POBJECT_TYPE* ExEventObjectType = &eventTypePointer;

// A null type accepts any kind, and the access mask is ignored. On a mismatch the reference is
// released. On success it stays with the caller, who must release it with ObDereferenceObject.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK /*access*/, POBJECT_TYPE type, KPROCESSOR_MODE,
                                   PVOID* object, POBJECT_HANDLE_INFORMATION information) {
  model::ObjectHeader* header = model::referenceHandle((uintptr_t)handle);
  if (header == nullptr) return STATUS_INVALID_HANDLE;
  if (type != nullptr && reinterpret_cast<_OBJECT_TYPE_MODEL*>(type)->kind != header->kind) {
    model::dereferenceObject(header);
    return STATUS_OBJECT_TYPE_MISMATCH;
  }
  *object = model::bodyOf(header);
  if (information != nullptr) {
    information->HandleAttributes = 0;
    information->GrantedAccess = 0x1F0003;
  }
  return STATUS_SUCCESS;
}

namespace {
// Faults on null, or when the header magic does not match.
model::ObjectHeader* requireObject(PVOID object, const char* routine) {
  model::ObjectHeader* header = object != nullptr ? model::headerOf(object) : nullptr;
  if (header == nullptr || header->magic != model::objectMagic) {
    model::fault("%s of %p, which is no object the model handed out", routine, object);
  }
  return header;
}
}  // namespace

LONG_PTR ObfReferenceObject(PVOID object) {
  model::ObjectHeader* header = requireObject(object, "ObReferenceObject");
  model::referenceObject(header);
  // This is read after the increment, so another thread may already have changed the count.
  return header->references.load();
}

LONG_PTR ObfDereferenceObject(PVOID object) {
  model::ObjectHeader* header = requireObject(object, "ObDereferenceObject");
  // The count is taken before releasing, because the last release may free the header.
  long left = header->references.load() - 1;
  model::dereferenceObject(header);
  return left;
}

// Goes straight to stderr with no prefix, and always returns 0.
ULONG DbgPrint(PCSTR format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  return 0;
}
