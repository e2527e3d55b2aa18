// Resources: the compiled resource files (.res) that a program or a shared
// library embeds are registered by the module that holds them and found by
// type and name as on Windows.
#include <dlfcn.h>
#include <sys/auxv.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "../win32.h"
#include "dlgtemplate.h"
#include "model/usermodel.h"

struct ModelResource {
  int typeOrdinal = -1;
  std::string typeName;  // upper case, when not an ordinal
  int nameOrdinal = -1;
  std::string name;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

struct ModelModule {
  const void* base = nullptr;
  void* library = nullptr;  // LoadLibraryA's, for GetProcAddress
  std::vector<ModelResource*> resources;
};

namespace {

std::mutex resourceLock;
std::map<const void*, ModelModule*>& modules() {
  static auto* m = new std::map<const void*, ModelModule*>;
  return *m;
}

const void* moduleBaseOf(const void* address) {
  Dl_info info;
  if (dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

// The program's own module: the one its program headers lie in.
const void* programBase() { return moduleBaseOf(reinterpret_cast<const void*>(getauxval(AT_PHDR))); }

ModelModule* moduleAt(const void* base) {
  auto& all = modules();
  auto found = all.find(base);
  if (found != all.end()) return found->second;
  ModelModule* m = new ModelModule;
  m->base = base;
  all[base] = m;
  return m;
}

std::string upper(std::string s) {
  for (char& c : s) c = (char)std::toupper((unsigned char)c);
  return s;
}

// One name or type of a resource header: an ordinal or a UTF-16 string.
bool readId(const uint8_t* data, size_t end, size_t* at, int* ordinal, std::string* name) {
  if (*at + 2 > end) return false;
  uint16_t first = (uint16_t)(data[*at] | (data[*at + 1] << 8));
  if (first == 0xFFFF) {
    if (*at + 4 > end) return false;
    *ordinal = data[*at + 2] | (data[*at + 3] << 8);
    *at += 4;
    return true;
  }
  std::vector<uint16_t> units;
  for (;;) {
    if (*at + 2 > end) return false;
    uint16_t u = (uint16_t)(data[*at] | (data[*at + 1] << 8));
    *at += 2;
    if (u == 0) break;
    units.push_back(u);
  }
  *ordinal = -1;
  *name = upper(ui::narrowUnits(units.data(), units.size()));
  return true;
}

// A resource type or name as the caller gives it: an integer resource or a
// string ("#101" counts as the number).
void idOf(LPCSTR given, int* ordinal, std::string* name) {
  *ordinal = -1;
  name->clear();
  if (IS_INTRESOURCE(given)) {
    *ordinal = (int)(ULONG_PTR)given;
  } else if (given[0] == '#') {
    *ordinal = std::atoi(given + 1);
  } else {
    *name = upper(given);
  }
}

bool matches(int ordinal, const std::string& name, int wantOrdinal, const std::string& wantName) {
  return wantOrdinal >= 0 ? ordinal == wantOrdinal : (ordinal < 0 && name == wantName);
}

ModelModule* moduleOf(HMODULE module) {
  std::lock_guard<std::mutex> lock(resourceLock);
  return module != nullptr ? module : moduleAt(programBase());
}

}  // namespace

namespace usermodel {

HMODULE moduleAtBase(const void* base) {
  std::lock_guard<std::mutex> lock(resourceLock);
  return moduleAt(base);
}

void setModuleLibrary(HMODULE module, void* library) {
  std::lock_guard<std::mutex> lock(resourceLock);
  module->library = library;
}

void* libraryOf(HMODULE module) {
  std::lock_guard<std::mutex> lock(resourceLock);
  return module->library;
}

bool registerResources(const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> lock(resourceLock);
  ModelModule* module = moduleAt(moduleBaseOf(data));
  // Each entry: data size, header size, type, name, then version fields;
  // data and headers are DWORD-aligned.
  size_t at = 0;
  while (at + 8 <= size) {
    uint32_t dataSize, headerSize;
    std::memcpy(&dataSize, data + at, 4);
    std::memcpy(&headerSize, data + at + 4, 4);
    if (headerSize < 16 || at + headerSize + dataSize > size) break;
    size_t field = at + 8;
    ModelResource* r = new ModelResource;
    if (!readId(data, at + headerSize, &field, &r->typeOrdinal, &r->typeName) ||
        !readId(data, at + headerSize, &field, &r->nameOrdinal, &r->name)) {
      delete r;
      break;
    }
    r->data = data + at + headerSize;
    r->size = dataSize;
    if (dataSize > 0) {
      module->resources.push_back(r);
    } else {
      delete r;  // the empty entry that starts every file
    }
    at = (at + headerSize + dataSize + 3) & ~(size_t)3;
  }
  return true;
}

}  // namespace usermodel

HMODULE GetModuleHandleA(LPCSTR name) {
  if (name != nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);  // only the program's own module is modelled by name
    return nullptr;
  }
  return moduleOf(nullptr);
}

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  if (name == nullptr || type == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ModelModule* m = moduleOf(module);
  int typeOrdinal, nameOrdinal;
  std::string typeName, resourceName;
  idOf(type, &typeOrdinal, &typeName);
  idOf(name, &nameOrdinal, &resourceName);
  std::lock_guard<std::mutex> lock(resourceLock);
  for (ModelResource* r : m->resources) {
    if (matches(r->typeOrdinal, r->typeName, typeOrdinal, typeName) &&
        matches(r->nameOrdinal, r->name, nameOrdinal, resourceName)) {
      return r;
    }
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  return resource != nullptr ? const_cast<uint8_t*>(resource->data) : nullptr;
}

void* LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE, HRSRC resource) { return resource != nullptr ? resource->size : 0; }

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
  // Strings live in blocks of 16: block (id / 16) + 1, each string a count
  // of UTF-16 units and the units.
  HRSRC block = FindResourceA(instance, MAKEINTRESOURCEA((id >> 4) + 1), RT_STRING);
  if (block == nullptr || buffer == nullptr || size <= 0) return 0;
  const uint8_t* p = block->data;
  const uint8_t* end = block->data + block->size;
  for (UINT index = 0; index < (id & 15) && p + 2 <= end; ++index) p += 2 + 2 * (size_t)(p[0] | (p[1] << 8));
  if (p + 2 > end) {
    buffer[0] = '\0';
    return 0;
  }
  size_t length = (size_t)(p[0] | (p[1] << 8));
  p += 2;
  std::vector<uint16_t> units;
  for (size_t i = 0; i < length && p + 2 * i + 2 <= end; ++i) units.push_back((uint16_t)(p[2 * i] | (p[2 * i + 1] << 8)));
  std::string text = ui::narrowUnits(units.data(), units.size());
  size_t n = text.size() < (size_t)size - 1 ? text.size() : (size_t)size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return (int)n;
}
