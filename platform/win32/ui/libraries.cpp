// Libraries of the program's own (the applet): LoadLibraryA opens a shared
// library and calls its DllMain, as the system's loader does; its resources
// (registered when it was opened) belong to the module it answers.
#include <dlfcn.h>
#include <link.h>

#include "../win32.h"
#include "model/usermodel.h"

struct ModelModule;

namespace usermodel {
HMODULE moduleAtBase(const void* base);
void setModuleLibrary(HMODULE module, void* library);
void* libraryOf(HMODULE module);
}  // namespace usermodel

namespace {

typedef BOOL(WINAPI* DllEntry)(HINSTANCE, DWORD, LPVOID);

}  // namespace

HMODULE LoadLibraryA(LPCSTR name) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  link_map* map = nullptr;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    dlclose(library);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  HMODULE module = usermodel::moduleAtBase(reinterpret_cast<const void*>(map->l_addr));
  usermodel::setModuleLibrary(module, library);
  DllEntry entry = reinterpret_cast<DllEntry>(dlsym(library, "DllMain"));
  if (entry != nullptr && !entry(module, DLL_PROCESS_ATTACH, nullptr)) {
    dlclose(library);
    SetLastError(ERROR_DLL_INIT_FAILED);
    return nullptr;
  }
  return module;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  void* library = module != nullptr ? usermodel::libraryOf(module) : nullptr;
  void* address = library != nullptr && name != nullptr ? dlsym(library, name) : nullptr;
  if (address == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
  return reinterpret_cast<FARPROC>(address);
}

BOOL FreeLibrary(HMODULE module) {
  void* library = module != nullptr ? usermodel::libraryOf(module) : nullptr;
  if (library == nullptr) return model::failWith(ERROR_INVALID_HANDLE);
  DllEntry entry = reinterpret_cast<DllEntry>(dlsym(library, "DllMain"));
  if (entry != nullptr) entry(module, DLL_PROCESS_DETACH, nullptr);
  dlclose(library);
  return TRUE;
}

// The model draws no pixels: fonts are handles and nothing more.
struct ModelFont {
  int height;
};

void InitCommonControls() {}

HFONT CreateFontA(int height, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, LPCSTR) {
  return new ModelFont{height};
}

BOOL DeleteObject(HGDIOBJ object) {
  delete static_cast<ModelFont*>(object);
  return TRUE;
}
