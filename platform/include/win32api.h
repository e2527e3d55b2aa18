// User-mode Windows interfaces for product code: the real Windows headers in
// the Windows build, our own model of the same subset in the Linux build.
// Product code includes this header and never a platform header directly.
#pragma once

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <winsock2.h>
#  include <ws2tcpip.h>
#  include <windows.h>
#  include <winioctl.h>
#  include <conio.h>
#  include <commctrl.h>
#  include <cpl.h>
#  define PLATFORM_EXPORT __declspec(dllexport)
#  define PLATFORM_IMPORT __declspec(dllimport)
// A library's DllMain: the system finds it without an export.
#  define DLL_ENTRY
// Runs a program's entry. The system has loaded its kernel drivers already.
inline int runProgram(const char* const*, int, int (*entry)(int, char**), int argc, char** argv) {
  return entry(argc, argv);
}
#else
#  include "model/windows.h"
#  include "model/winsock.h"
#  define PLATFORM_EXPORT __attribute__((visibility("default")))
#  define PLATFORM_IMPORT
// A library's DllMain: the model's LoadLibraryA looks it up by name.
#  define DLL_ENTRY __attribute__((visibility("default")))
#  include "model/usermodel.h"
// Runs a program's entry with the kernel drivers of the named services
// loaded into this process, as the system would have loaded them.
inline int runProgram(const char* const* services, int count, int (*entry)(int, char**), int argc, char** argv) {
  return usermodel::runWithKernelDrivers(services, count, entry, argc, argv);
}
#endif
