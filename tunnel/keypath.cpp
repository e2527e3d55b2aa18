#include "keypath.h"

namespace {

bool isRoot(HKEY key, HKEY root) { return key == root; }

template <class Open>
HKEY walk(HKEY root, const char* const* components, int count, Open open) {
  HKEY current = root;
  for (int i = 0; i < count; ++i) {
    HKEY next = nullptr;
    if (!open(current, components[i], &next)) {
      if (!isRoot(current, root)) RegCloseKey(current);
      return nullptr;
    }
    if (!isRoot(current, root)) RegCloseKey(current);
    current = next;
  }
  return count > 0 ? current : nullptr;
}

}  // namespace

HKEY openKeyPath(HKEY root, const char* const* components, int count) {
  return walk(root, components, count, [](HKEY parent, const char* name, HKEY* key) {
    return RegOpenKeyExA(parent, name, 0, KEY_READ | KEY_SET_VALUE, key) == ERROR_SUCCESS;
  });
}

HKEY createKeyPath(HKEY root, const char* const* components, int count) {
  return walk(root, components, count, [](HKEY parent, const char* name, HKEY* key) {
    DWORD disposition;
    return RegCreateKeyExA(parent, name, 0, (LPSTR) "REG_SZ", 0, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE,
                           nullptr, key, &disposition) == ERROR_SUCCESS;
  });
}
