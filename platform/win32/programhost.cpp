// The host of a Linux program that needs kernel drivers: on Windows the
// system has loaded them before the program starts; here the program's own
// process boots the kernel model and loads them from their service keys.
#include <cstdio>
#include <string>
#include <vector>

#include "core/objects.h"
#include "model/kmodel.h"
#include "model/ntstatus.h"
#include "model/usermodel.h"
#include "model/windows.h"

namespace usermodel {

int runWithKernelDrivers(const char* const* services, int serviceCount, int (*entry)(int, char**), int argc,
                         char** argv) {
  kmodel::boot();
  std::vector<std::string> loaded;
  for (int i = 0; i < serviceCount; ++i) {
    NTSTATUS status = kmodel::loadDriverFromServiceKey(services[i]);
    if (NT_SUCCESS(status)) {
      loaded.push_back(services[i]);
    } else {
      (void)argc;
      (void)argv;
      std::fprintf(stderr, "%s%s: driver %s not loaded (status 0x%08X)\n", standardErrorIsJournal() ? "<3>" : "",
                   program_invocation_short_name, services[i], (unsigned)status);
    }
  }
  int result = entry(argc, argv);

  // What the end of a process does before the drivers may go.
  for (uintptr_t handle : model::openHandles()) CloseHandle((HANDLE)handle);
  for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) kmodel::unloadDriver(it->c_str());
  kmodel::shutdown();
  return result != 0 ? result : serviceExitCode();
}

}  // namespace usermodel
