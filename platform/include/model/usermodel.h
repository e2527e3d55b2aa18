// Control of the user-mode side of the model, for programs and tests: who
// answers message boxes, and the host that gives a Linux program the kernel
// drivers the system would have loaded for it.
#pragma once

#include <functional>
#include <string>

#include "basetypes.h"

namespace usermodel {

// Answers one message box with an ID... value (IDOK, IDCANCEL, IDRETRY...).
typedef std::function<int(const std::string& text, const std::string& caption, UINT style)> MessageBoxAnswerer;

// Installs the answerer of every later box; an empty one restores the
// default (terminal prompt or headless policy).
MODEL_API void setMessageBoxAnswerer(MessageBoxAnswerer answerer);

// What the headless policy answers for a box of this style: Cancel, or OK
// when OK is the only button (No for Yes/No, Abort for Abort/Retry/Ignore).
MODEL_API int headlessAnswer(UINT style);

// The console's input is shared by _getch and the terminal prompt of message
// boxes; a prompt holds it so that its answer never ends up as a key press.
MODEL_API void lockConsoleInput();
MODEL_API void unlockConsoleInput();

// Boots the kernel model with the real clock, loads each driver from its
// service key (a driver that does not load is reported on standard error and
// left out, as the system would leave it), runs `entry`, and at its return
// does what the end of a process does: closes the handles still open, then
// unloads the drivers and shuts the model down. Answers entry's result.
MODEL_API int runWithKernelDrivers(const char* const* services, int serviceCount, int (*entry)(int, char**),
                                   int argc, char** argv);

}  // namespace usermodel
