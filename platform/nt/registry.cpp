// The kernel's registry routines over the shared store:
// \Registry\Machine\... is HKEY_LOCAL_MACHINE\..., \Registry\User\... is
// HKEY_USERS\...
#include <cstring>

#include "core/fault.h"
#include "core/threadstate.h"
#include "internal.h"
#include "registry/store.h"

namespace {

using model::registry::Result;
using model::registry::Value;

// Only the low 16 bits choose the base; flag bits such as RTL_REGISTRY_OPTIONAL are ignored.
// Example: RTL_REGISTRY_SERVICES with "Foo\Parameters" becomes
// "HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\Foo\Parameters".
bool storePathOf(ULONG relativeTo, PCWSTR path, std::string* key) {
  std::string p = path != nullptr ? model::narrow(path, model::wideLength(path)) : "";
  std::string base;
  switch (relativeTo & 0xffff) {
    case RTL_REGISTRY_ABSOLUTE: base = ""; break;
    case RTL_REGISTRY_SERVICES: base = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\"; break;
    case RTL_REGISTRY_CONTROL: base = "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\"; break;
    case RTL_REGISTRY_WINDOWS_NT: base = "\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion\\"; break;
    case RTL_REGISTRY_DEVICEMAP: base = "\\Registry\\Machine\\Hardware\\DeviceMap\\"; break;
    case RTL_REGISTRY_USER: base = "\\Registry\\User\\CurrentUser\\"; break;
    default: return false;
  }
  std::string full = model::foldCase(base + p);
  // The folded copy is used to match the root, while the original keeps the case of the remainder
  // that goes into the key.
  std::string original = base + p;
  // A name with an empty component is no name (one trailing backslash is).
  if (full.find("\\\\") != std::string::npos) return false;
  for (const auto& root : {std::pair<const char*, const char*>{"\\registry\\machine", "HKEY_LOCAL_MACHINE"},
                           {"\\registry\\user", "HKEY_USERS"}}) {
    size_t n = std::strlen(root.first);
    // The boundary check keeps a name like "\Registry\MachineX" from matching the machine root.
    if (full.compare(0, n, root.first) == 0 && (full.size() == n || full[n] == '\\')) {
      *key = root.second + original.substr(n);
      while (!key->empty() && key->back() == '\\') key->pop_back();
      return true;
    }
  }
  return false;
}

void requirePassive(const char* routine) {
  KIRQL irql = model::thisThread().irql;
  if (irql != PASSIVE_LEVEL) model::fault("%s at IRQL %u; it needs PASSIVE_LEVEL", routine, irql);
}

std::string valueNameOf(PCWSTR name) { return name != nullptr ? model::narrow(name, model::wideLength(name)) : ""; }

bool isStringType(ULONG type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// RTL_QUERY_REGISTRY_DIRECT: strings into the caller's UNICODE_STRING (a
// buffer of the routine's own when it has none), values of up to four bytes
// into the ULONG, anything else fails.
NTSTATUS storeDirect(PRTL_QUERY_REGISTRY_TABLE entry, ULONG type, const void* data, ULONG length) {
  if (isStringType(type)) {
    PUNICODE_STRING out = static_cast<PUNICODE_STRING>(entry->EntryContext);
    ULONG textLength = length;
    const WCHAR* text = static_cast<const WCHAR*>(data);
    while (textLength >= sizeof(WCHAR) && text[textLength / sizeof(WCHAR) - 1] == L'\0') textLength -= sizeof(WCHAR);
    // The text plus its NUL must fit the USHORT length fields.
    if (textLength + sizeof(WCHAR) > 0xffff) return STATUS_BUFFER_TOO_SMALL;
    if (out->Buffer == nullptr) {
      // The caller then owns this pool buffer and must free it.
      out->Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, textLength + sizeof(WCHAR), 0x20206f49));
      if (out->Buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
      out->MaximumLength = (USHORT)(textLength + sizeof(WCHAR));
    } else if (textLength + sizeof(WCHAR) > out->MaximumLength) {
      return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(out->Buffer, data, textLength);
    out->Buffer[textLength / sizeof(WCHAR)] = L'\0';
    out->Length = (USHORT)textLength;
    return STATUS_SUCCESS;
  }
  // The bytes go into the low-addressed bytes of a zeroed ULONG, so a two-byte value leaves the
  // rest zero.
  if (length <= sizeof(ULONG)) {
    ULONG value = 0;
    std::memcpy(&value, data, length);
    *static_cast<PULONG>(entry->EntryContext) = value;
    return STATUS_SUCCESS;
  }
  return STATUS_BUFFER_TOO_SMALL;
}

NTSTATUS deliverValue(PRTL_QUERY_REGISTRY_TABLE entry, ULONG type, const void* data, ULONG length, PVOID context) {
  if (entry->Flags & RTL_QUERY_REGISTRY_DIRECT) return storeDirect(entry, type, data, length);
  // The routine's status is returned as is, and a failure stops the whole table walk.
  return entry->QueryRoutine(entry->Name, type, const_cast<void*>(data), length, context, entry->EntryContext);
}

// Length of default data given with length 0: a string's bytes with its NUL.
ULONG defaultLength(PRTL_QUERY_REGISTRY_TABLE entry, ULONG defaultType) {
  // An explicit length, or null data, is used unchanged. Otherwise a string takes (wideLength + 1)
  // * sizeof(WCHAR) bytes and any other type takes four.
  if (entry->DefaultLength != 0 || entry->DefaultData == nullptr) return entry->DefaultLength;
  if (isStringType(defaultType)) {
    return (ULONG)((model::wideLength(static_cast<PCWSTR>(entry->DefaultData)) + 1) * sizeof(WCHAR));
  }
  return sizeof(ULONG);
}

}  // namespace

NTSTATUS RtlQueryRegistryValues(ULONG relativeTo, PCWSTR path, PRTL_QUERY_REGISTRY_TABLE table, PVOID context,
                                PVOID /*environment*/) {
  requirePassive("RtlQueryRegistryValues");
  std::string key;
  if (!storePathOf(relativeTo, path, &key)) return STATUS_OBJECT_NAME_INVALID;
  if (!model::registry::keyExists(key)) {
    // A missing key with RTL_REGISTRY_OPTIONAL succeeds without touching the table.
    return (relativeTo & RTL_REGISTRY_OPTIONAL) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
  }
  // The table ends at the first entry whose QueryRoutine and Name are both null.
  for (PRTL_QUERY_REGISTRY_TABLE entry = table; entry->QueryRoutine != nullptr || entry->Name != nullptr; ++entry) {
    if (entry->Flags & (RTL_QUERY_REGISTRY_SUBKEY | RTL_QUERY_REGISTRY_TOPKEY)) {
      model::fault("RtlQueryRegistryValues: subkey queries are not modelled");
    }
    if (entry->Name == nullptr) model::fault("RtlQueryRegistryValues: queries of all values are not modelled");
    Value value;
    // Any result other than Ok counts as a missing value.
    Result found = model::registry::readValue(key, valueNameOf(entry->Name), &value);
    // With RTL_QUERY_REGISTRY_TYPECHECK the top byte of DefaultType is the
    // type a direct value must have.
    ULONG defaultType = entry->DefaultType;
    if (entry->Flags & RTL_QUERY_REGISTRY_TYPECHECK) {
      ULONG expected = defaultType >> RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;
      // The mask keeps only the low bits, so a default is delivered with its real type.
      defaultType &= (1u << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) - 1;
      // This returns at once, and entries handled earlier keep what was delivered to them.
      if (found == Result::Ok && value.type != expected) return STATUS_OBJECT_TYPE_MISMATCH;
    }
    NTSTATUS status;
    if (found == Result::Ok) {
      status = deliverValue(entry, value.type, value.data.data(), (ULONG)value.data.size(), context);
    } else if (defaultType != REG_NONE) {
      status = deliverValue(entry, defaultType, entry->DefaultData, defaultLength(entry, defaultType), context);
    } else if (entry->Flags & RTL_QUERY_REGISTRY_REQUIRED) {
      status = STATUS_OBJECT_NAME_NOT_FOUND;
    } else {
      status = STATUS_SUCCESS;
    }
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

NTSTATUS RtlCreateRegistryKey(ULONG relativeTo, PWSTR path) {
  requirePassive("RtlCreateRegistryKey");
  std::string key;
  if (!storePathOf(relativeTo, path, &key)) return STATUS_OBJECT_NAME_INVALID;
  bool created;
  // An existing key also counts as success; the created flag is not used.
  return model::registry::createKey(key, &created) == Result::Ok ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS RtlCheckRegistryKey(ULONG relativeTo, PWSTR path) {
  requirePassive("RtlCheckRegistryKey");
  std::string key;
  if (!storePathOf(relativeTo, path, &key)) return STATUS_OBJECT_NAME_INVALID;
  return model::registry::keyExists(key) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS RtlWriteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName, ULONG valueType, PVOID valueData,
                               ULONG valueLength) {
  requirePassive("RtlWriteRegistryValue");
  std::string key;
  if (!storePathOf(relativeTo, path, &key)) return STATUS_OBJECT_NAME_INVALID;
  bool created;
  // The key path is created before the value is written, so writing under a new path succeeds.
  if (model::registry::createKey(key, &created) != Result::Ok) return STATUS_UNSUCCESSFUL;
  Value value;
  value.type = valueType;
  const uint8_t* bytes = static_cast<const uint8_t*>(valueData);
  value.data.assign(bytes, bytes + valueLength);
  return model::registry::writeValue(key, valueNameOf(valueName), value) == Result::Ok ? STATUS_SUCCESS
                                                                                        : STATUS_UNSUCCESSFUL;
}

NTSTATUS RtlDeleteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName) {
  requirePassive("RtlDeleteRegistryValue");
  std::string key;
  if (!storePathOf(relativeTo, path, &key)) return STATUS_OBJECT_NAME_INVALID;
  // Results other than Ok and NotFound map to STATUS_UNSUCCESSFUL.
  switch (model::registry::deleteValue(key, valueNameOf(valueName))) {
    case Result::Ok: return STATUS_SUCCESS;
    case Result::NotFound: return STATUS_OBJECT_NAME_NOT_FOUND;
    default: return STATUS_UNSUCCESSFUL;
  }
}
