// The object namespace of the kernel side: devices under \Device, symbolic
// links under \?? (\DosDevices), and the drivers that own the devices.
#include <cstdlib>
#include <cstring>
#include <map>

#include "core/fault.h"
#include "io.h"
#include "model/kmodel.h"

namespace {

// Heap-allocated and never deleted, so the map stays usable from code that runs during static
// destruction. Only named devices are entered, under the foldCase form of their name; allDevices
// holds every device, named or not.
std::map<std::string, PDEVICE_OBJECT>& devices() {  // by folded name
  static auto* map = new std::map<std::string, PDEVICE_OBJECT>;
  return *map;
}
// Keys are in canonicalLink form, but targets are kept as given. resolveLocked folds or
// canonicalises each target only when it looks it up.
std::map<std::string, std::string>& links() {  // folded link name -> target
  static auto* map = new std::map<std::string, std::string>;
  return *map;
}
// Holds every live device, named or not, in creation order. describeAddress, requireNoOpenFiles
// and deviceNames walk it, and IoDeleteDevice removes entries from it.
std::vector<PDEVICE_OBJECT>& allDevices() {
  static auto* list = new std::vector<PDEVICE_OBJECT>;
  return *list;
}

// \DosDevices\X and \GLOBAL??\X are the same name as \??\X.
std::string canonicalLink(const std::string& name) {
  std::string folded = model::foldCase(name);
  for (const char* prefix : {"\\dosdevices\\", "\\global??\\"}) {
    size_t n = std::strlen(prefix);
    if (folded.compare(0, n, prefix) == 0) return "\\??\\" + folded.substr(n);
  }
  return folded;
}

PDEVICE_OBJECT resolveLocked(const std::string& name) {
  std::string current = name;
  for (int depth = 0; depth < 8; ++depth) {
    auto device = devices().find(model::foldCase(current));
    if (device != devices().end()) return device->second;
    auto link = links().find(canonicalLink(current));
    if (link == links().end()) return nullptr;
    current = link->second;
  }
  return nullptr;
}

}  // namespace

namespace model {

PDEVICE_OBJECT findDeviceByWin32Name(const std::string& win32Name) {
  if (win32Name.compare(0, 4, "\\\\.\\") != 0) return nullptr;
  std::lock_guard<std::mutex> lock(ioLock());
  return resolveLocked("\\??\\" + win32Name.substr(4));
}

void noteFileOpened(PDEVICE_OBJECT device, int delta) {
  std::lock_guard<std::mutex> lock(ioLock());
  // The delta is added as given. While the count is above zero, requireNoOpenFiles and
  // IoDeleteDevice fault.
  device->Model->openFiles += delta;
}

void requireNoOpenFiles() {
  std::lock_guard<std::mutex> lock(ioLock());
  for (PDEVICE_OBJECT d : allDevices()) {
    if (d->Model->openFiles > 0) fault("%d file(s) still open on %s", d->Model->openFiles, d->Model->name.c_str());
  }
}

// ioLock is released before describePoolBlock runs, so the two locks are never held together here.
// Device extensions are tried first, then pool blocks, then the bare pointer text. Example: 16
// bytes into the extension of "\Device\X" gives "offset 16 of the extension of \Device\X".
std::string describeAddress(const void* address) {
  {
    std::lock_guard<std::mutex> lock(ioLock());
    for (PDEVICE_OBJECT d : allDevices()) {
      const char* begin = static_cast<const char*>(d->DeviceExtension);
      // A device with no extension has a null begin and a size of zero, so the range is empty and
      // matches nothing.
      if (address >= (const void*)begin && address < (const void*)(begin + d->Model->extensionSize)) {
        size_t offset = (size_t)(static_cast<const char*>(address) - begin);
        return "offset " + std::to_string(offset) + " of the extension of " +
               (d->Model->name.empty() ? std::string("an unnamed device") : d->Model->name);
      }
    }
  }
  std::string pool = describePoolBlock(address);
  if (!pool.empty()) return pool;
  char text[32];
  std::snprintf(text, sizeof text, "%p", address);
  return text;
}

// The devices of a driver, from its own list.
std::vector<PDEVICE_OBJECT> devicesOf(PDRIVER_OBJECT driver) {
  std::lock_guard<std::mutex> lock(ioLock());
  std::vector<PDEVICE_OBJECT> list;
  // IoCreateDevice pushes each device at the head of the driver's list, so the newest device comes
  // first.
  for (PDEVICE_OBJECT d = driver->DeviceObject; d != nullptr; d = d->NextDevice) list.push_back(d);
  return list;
}

// Links that still lead to one of these devices.
std::vector<std::string> linksTo(const std::vector<PDEVICE_OBJECT>& targets) {
  std::lock_guard<std::mutex> lock(ioLock());
  std::vector<std::string> found;
  for (const auto& link : links()) {
    // Every link is resolved through its whole chain. A link is reported under its canonical name
    // when the device it finally reaches is one of the targets.
    PDEVICE_OBJECT d = resolveLocked(link.second);
    for (PDEVICE_OBJECT t : targets) {
      if (d == t) found.push_back(link.first);
    }
  }
  return found;
}

std::vector<std::string> linksOfDeletedDevices() {
  std::lock_guard<std::mutex> lock(ioLock());
  std::vector<std::string> found;
  for (const auto& link : links()) {
    // The prefix check is case-sensitive against the stored target. It catches links that were
    // written to point at a device and no longer resolve.
    if (link.second.compare(0, 8, "\\Device\\") == 0 && resolveLocked(link.second) == nullptr) {
      found.push_back(link.first + " -> " + link.second);
    }
  }
  return found;
}

void forgetAllNames() {
  std::lock_guard<std::mutex> lock(ioLock());
  // Only links are cleared; devices stay registered.
  links().clear();
}

}  // namespace model

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name, DEVICE_TYPE type,
                        ULONG characteristics, BOOLEAN exclusive, PDEVICE_OBJECT* device) {
  // Must run at PASSIVE_LEVEL with no spin lock held.
  model::requirePassiveWithoutLocks("IoCreateDevice");
  *device = nullptr;
  std::string deviceName = model::narrow(name);
  // The object and its extension share one zeroed block, with the extension starting right after
  // the object. IoDeleteDevice frees both with a single free of the object pointer.
  size_t size = sizeof(DEVICE_OBJECT) + extensionSize;
  char* memory = static_cast<char*>(std::calloc(1, size));
  PDEVICE_OBJECT d = reinterpret_cast<PDEVICE_OBJECT>(memory);
  d->Type = 3;
  d->Size = (USHORT)sizeof(DEVICE_OBJECT);
  d->DriverObject = driver;
  // DO_DEVICE_INITIALIZING is left set here.
  d->Flags = DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0);
  d->Characteristics = characteristics;
  d->DeviceExtension = extensionSize > 0 ? memory + sizeof(DEVICE_OBJECT) : nullptr;
  d->DeviceType = type;
  d->StackSize = 1;
  d->Model = new ModelDevice;
  d->Model->object = d;
  d->Model->name = deviceName;
  d->Model->extensionSize = extensionSize;

  std::lock_guard<std::mutex> lock(model::ioLock());
  if (!deviceName.empty()) {
    std::string key = model::foldCase(deviceName);
    // A name is refused when it clashes with a device or with a link of the same canonical
    // spelling. On a clash everything is released and *device stays null.
    if (devices().count(key) != 0 || links().count(canonicalLink(deviceName)) != 0) {
      delete d->Model;
      std::free(memory);
      return STATUS_OBJECT_NAME_COLLISION;
    }
    devices()[key] = d;
  }
  allDevices().push_back(d);
  // The device goes in at the head of the driver's singly linked list.
  d->NextDevice = driver->DeviceObject;
  driver->DeviceObject = d;
  *device = d;
  return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT device) {
  model::requirePassiveWithoutLocks("IoDeleteDevice");
  if (device == nullptr || device->Model == nullptr) model::fault("IoDeleteDevice of something that is no device");
  std::string what = "the extension of " + (device->Model->name.empty() ? std::string("an unnamed device")
                                                                          : device->Model->name);
  // No held spin lock and no timer may lie inside the extension when it is freed.
  // releaseLockMemory also drops lock-order history for locks in it, so a later block at the same
  // address does not inherit that history.
  if (device->DeviceExtension != nullptr) {
    model::releaseLockMemory(device->DeviceExtension, device->Model->extensionSize, what.c_str());
    model::requireNoTimersIn(device->DeviceExtension, device->Model->extensionSize, what.c_str());
  }
  {
    std::lock_guard<std::mutex> lock(model::ioLock());
    if (device->Model->openFiles > 0) {
      model::fault("IoDeleteDevice of %s while %d file(s) are open on it", device->Model->name.c_str(),
                   device->Model->openFiles);
    }
    // Links to the device are left in place; linksOfDeletedDevices reports them later.
    if (!device->Model->name.empty()) devices().erase(model::foldCase(device->Model->name));
    auto& all = allDevices();
    for (auto it = all.begin(); it != all.end(); ++it) {
      if (*it == device) {
        all.erase(it);
        break;
      }
    }
    // The pointer-to-pointer walk unlinks the device whether it is the head or further down. If
    // the device is not in the list, the list is left unchanged.
    PDEVICE_OBJECT* link = &device->DriverObject->DeviceObject;
    while (*link != nullptr && *link != device) link = &(*link)->NextDevice;
    if (*link == device) *link = device->NextDevice;
  }
  delete device->Model;
  std::free(device);
}

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING link, PUNICODE_STRING target) {
  model::requirePassiveWithoutLocks("IoCreateSymbolicLink");
  // The link name is canonicalised, while the target is stored unchanged.
  std::string name = canonicalLink(model::narrow(link));
  std::lock_guard<std::mutex> lock(model::ioLock());
  // Comparing with the device map catches a link whose canonical name equals a folded device name.
  if (links().count(name) != 0 || devices().count(name) != 0) return STATUS_OBJECT_NAME_COLLISION;
  links()[name] = model::narrow(target);
  return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING link) {
  model::requirePassiveWithoutLocks("IoDeleteSymbolicLink");
  std::lock_guard<std::mutex> lock(model::ioLock());
  return links().erase(canonicalLink(model::narrow(link))) != 0 ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

namespace kmodel {

bool deviceExists(const char* name) {
  std::lock_guard<std::mutex> lock(model::ioLock());
  // Only an exact folded device name matches; links are not followed.
  return devices().count(model::foldCase(name)) != 0;
}

bool symbolicLinkTarget(const char* link, std::string* target) {
  std::lock_guard<std::mutex> lock(model::ioLock());
  auto it = links().find(canonicalLink(link));
  if (it == links().end()) return false;
  // target may be null when only existence matters.
  if (target != nullptr) *target = it->second;
  return true;
}

std::vector<std::string> deviceNames() {
  std::lock_guard<std::mutex> lock(model::ioLock());
  std::vector<std::string> names;
  for (PDEVICE_OBJECT d : allDevices()) names.push_back(d->Model->name);
  return names;
}

size_t outstandingRequests() { return model::outstandingRequestCount(); }

bool requestPending(const void* request) { return model::requestPendingAt(request); }

long handleReferences(HANDLE handle) {
  model::ObjectHeader* object = model::referenceHandle((uintptr_t)handle);
  if (object == nullptr) return 0;
  // referenceHandle adds a reference of its own. That reference is subtracted from the count and
  // then released again.
  long count = object->references.load() - 1;
  model::dereferenceObject(object);
  return count;
}

}  // namespace kmodel
