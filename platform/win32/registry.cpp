// The ANSI registry functions over the shared store. Key handles name a
// full key path; strings are converted between the caller's 8-bit text and
// the store's UTF-16 one byte to one character.
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "model/usermodel.h"
#include "registry/store.h"
#include "win32.h"

// The object behind each HKEY given out by this file: the handle is its address, and the full key
// path, starting at the root name, is all it holds.
struct ModelKey {
  std::string path;
};

namespace {

using model::registry::Result;
using model::registry::Value;

// openKeys holds each handle given out and not yet closed; pathOf and RegCloseKey check it under
// keysLock, so a closed or foreign handle fails with ERROR_INVALID_HANDLE instead of being read.
// The set is allocated once and never freed.
std::mutex keysLock;
std::set<HKEY>& openKeys() {
  static auto* keys = new std::set<HKEY>;
  return *keys;
}

// The predefined root values map straight to their names; any other handle must be in openKeys,
// and its path is read under the same lock.
bool pathOf(HKEY key, std::string* path) {
  switch ((ULONG_PTR)key) {
    case 0x80000000u: *path = "HKEY_CLASSES_ROOT"; return true;
    case 0x80000001u: *path = "HKEY_CURRENT_USER"; return true;
    case 0x80000002u: *path = "HKEY_LOCAL_MACHINE"; return true;
    case 0x80000003u: *path = "HKEY_USERS"; return true;
    case 0x80000005u: *path = "HKEY_CURRENT_CONFIG"; return true;
    default: break;
  }
  std::lock_guard<std::mutex> lock(keysLock);
  if (openKeys().count(key) == 0) return false;
  *path = key->path;
  return true;
}

// Trailing backslashes are dropped before joining, so "HKEY_CURRENT_USER" with "Software\A\" gives
// "HKEY_CURRENT_USER\Software\A"; a null or empty subkey gives the parent's own path.
std::string join(const std::string& path, LPCSTR subKey) {
  std::string out = path;
  if (subKey == nullptr) return out;
  std::string sub = subKey;
  while (!sub.empty() && sub.back() == '\\') sub.pop_back();
  if (!sub.empty()) out += "\\" + sub;
  return out;
}

// Each open makes a new handle, even for a path already open, and each one must be closed on its
// own.
HKEY newKey(const std::string& path) {
  HKEY key = new ModelKey{path};
  std::lock_guard<std::mutex> lock(keysLock);
  openKeys().insert(key);
  return key;
}

bool isString(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// What the caller sees of a stored value.
std::vector<uint8_t> toCaller(const Value& value) {
  // String values are stored as UTF-16LE and each unit becomes one byte, units above 0xFF becoming
  // '?'. Example: stored bytes 41 00 AC 20 00 00 reach the caller as 'A', '?', 0. An odd trailing
  // byte is dropped.
  if (!isString(value.type)) return value.data;
  std::vector<uint8_t> text;
  for (size_t i = 0; i + 1 < value.data.size(); i += 2) {
    unsigned unit = value.data[i] | (value.data[i + 1] << 8);
    text.push_back(unit <= 0xff ? (uint8_t)unit : (uint8_t)'?');
  }
  return text;
}

Value fromCaller(DWORD type, const BYTE* data, DWORD length) {
  Value value;
  value.type = type;
  if (!isString(type)) {
    value.data.assign(data, data + length);
    return value;
  }
  // Each caller byte becomes one unit with a zero high byte, so any 8-bit text comes back
  // unchanged through toCaller.
  for (DWORD i = 0; i < length; ++i) {
    value.data.push_back(data[i]);
    value.data.push_back(0);
  }
  return value;
}

// Every store result other than Ok and NotFound reads as ERROR_ACCESS_DENIED.
LSTATUS statusOf(Result result) {
  switch (result) {
    case Result::Ok: return ERROR_SUCCESS;
    case Result::NotFound: return ERROR_FILE_NOT_FOUND;
    default: return ERROR_ACCESS_DENIED;
  }
}

}  // namespace

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::string path;
  if (!pathOf(key, &path)) return ERROR_INVALID_HANDLE;
  path = join(path, subKey);
  // An absent key is not created here, and *result stays null.
  if (!model::registry::keyExists(path)) return ERROR_FILE_NOT_FOUND;
  *result = newKey(path);
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY result,
                        LPDWORD disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::string path;
  if (!pathOf(key, &path)) return ERROR_INVALID_HANDLE;
  path = join(path, subKey);
  bool created = false;
  Result r = model::registry::createKey(path, &created);
  if (r != Result::Ok) return statusOf(r);
  // The store's `created` flag tells the caller whether the key was new or already there.
  if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = newKey(path);
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataLength) {
  std::string path;
  if (!pathOf(key, &path)) return ERROR_INVALID_HANDLE;
  if (data != nullptr && dataLength == nullptr) return ERROR_INVALID_PARAMETER;
  Value value;
  Result r = model::registry::readValue(path, valueName != nullptr ? valueName : "", &value);
  if (r != Result::Ok) return statusOf(r);
  std::vector<uint8_t> bytes = toCaller(value);
  if (type != nullptr) *type = value.type;
  // With data null, *dataLength receives the size in the caller's form; with too little room the
  // call returns ERROR_MORE_DATA with that size and leaves data untouched. A string stored as 8
  // bytes of UTF-16 needs 4 here.
  if (dataLength == nullptr) return ERROR_SUCCESS;
  DWORD room = *dataLength;
  *dataLength = (DWORD)bytes.size();
  if (data == nullptr) return ERROR_SUCCESS;
  if (room < bytes.size()) return ERROR_MORE_DATA;
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataLength) {
  std::string path;
  if (!pathOf(key, &path)) return ERROR_INVALID_HANDLE;
  // Null data is accepted only with length 0, which stores an empty value.
  if (data == nullptr && dataLength != 0) return ERROR_INVALID_PARAMETER;
  return statusOf(model::registry::writeValue(path, valueName != nullptr ? valueName : "",
                                              fromCaller(type, data, dataLength)));
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName) {
  std::string path;
  if (!pathOf(key, &path)) return ERROR_INVALID_HANDLE;
  return statusOf(model::registry::deleteValue(path, valueName != nullptr ? valueName : ""));
}

LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  std::string path;
  if (!pathOf(key, &path)) return ERROR_INVALID_HANDLE;
  // An empty or null subkey is refused, so this call never deletes the key the handle itself
  // names.
  if (subKey == nullptr || subKey[0] == '\0') return ERROR_BADKEY;
  return statusOf(model::registry::deleteKey(join(path, subKey)));
}

LSTATUS RegCloseKey(HKEY key) {
  // The predefined roots are not in openKeys and close as a no-op; a second close of an opened key
  // fails because erase finds nothing.
  if ((ULONG_PTR)key >= 0x80000000u && (ULONG_PTR)key <= 0x80000005u) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> lock(keysLock);
  if (openKeys().erase(key) == 0) return ERROR_INVALID_HANDLE;
  delete key;
  return ERROR_SUCCESS;
}

namespace usermodel {

std::string registryStorePath() { return model::registry::storePath(); }

std::string takeRegistryWriteFailure() { return model::registry::takeWriteFailure(); }

}  // namespace usermodel
