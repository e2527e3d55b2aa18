// Control of the user-mode side of the model, for programs and tests: who
// answers message boxes, and the host that gives a Linux program the kernel
// drivers the system would have loaded for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "basetypes.h"

namespace usermodel {

// Resources ---------------------------------------------------------------

// Makes a compiled resource file (the .res the resource compiler writes from
// a deliverable's .rc) the resources of the module that holds `data` (the
// program, or a shared library): FindResourceA, LoadStringA and
// DialogBoxParamA find them there. Called by the code that the build
// generates from the .res; answers true.
MODEL_API bool registerResources(const uint8_t* data, size_t size);

// Dialogs -------------------------------------------------------------------

// What one control of a live dialog shows.
struct ControlView {
  int id = 0;
  std::string kind;  // "button", "default button", "check box", "edit", "label", "list", "group", "tabs"
  std::string text;  // a list's: the selected entry's text
  bool password = false;
  bool checked = false;
  std::vector<std::string> items;  // a list's entries
  int selection = -1;              // a list's selected entry, or -1
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  bool tabStop = false;
  bool disabled = false;
};

// A dialog while it is up, as an answerer sees and drives it. Each action
// does what a user's does on Windows: the control changes and sends its
// notification (WM_COMMAND with EN_CHANGE, CBN_SELCHANGE or BN_CLICKED) to
// the dialog's procedure, which may end the dialog.
struct LiveDialog;
MODEL_API int dialogResourceId(const LiveDialog* dialog);
MODEL_API std::string dialogCaption(const LiveDialog* dialog);
MODEL_API void dialogSize(const LiveDialog* dialog, int* cx, int* cy);  // dialog units
MODEL_API std::vector<ControlView> dialogControls(const LiveDialog* dialog);
// What every control showed once the dialog had opened (after WM_INITDIALOG).
MODEL_API std::vector<ControlView> dialogControlsAtOpen(const LiveDialog* dialog);
MODEL_API void dialogSetText(LiveDialog* dialog, int id, const std::string& text);
MODEL_API void dialogPick(LiveDialog* dialog, int id, int entry);
MODEL_API void dialogTick(LiveDialog* dialog, int id);
MODEL_API void dialogPress(LiveDialog* dialog, int id);
// Clicks a tab of the dialog's tab control.
MODEL_API void dialogPickTab(LiveDialog* dialog, int index);
MODEL_API bool dialogEnded(const LiveDialog* dialog);
// Hands the dialog's procedure what other threads posted to it since the
// last call (as its message loop would); called on the dialog's thread.
MODEL_API void deliverPostedMessages(LiveDialog* dialog);
// Where the dialog was put on the desktop (pixels), and whether topmost.
MODEL_API void dialogPlacement(const LiveDialog* dialog, int* x, int* y, bool* topmost);

// Runs steps against a live dialog (its pages included): "set ID to TEXT",
// "clear ID", "type TEXT into ID" (appended), "pick entry N of ID", "pick tab N",
// "tick ID", "press ID". A step that does
// not apply (no such control, the dialog has ended) fails the script: the
// answer is false and *problem says which step.
MODEL_API bool runDialogSteps(LiveDialog* dialog, const std::vector<std::string>& steps, std::string* problem);

// Answers every later dialog; empty restores the default: the terminal on a
// console-mode terminal, otherwise the headless policy (it logs what it
// would have shown and presses OK with the values unchanged). A dialog the
// answerer leaves up is then cancelled.
typedef std::function<void(LiveDialog* dialog)> DialogAnswerer;
MODEL_API void setDialogAnswerer(DialogAnswerer answerer);

// Answers one message box with an ID... value (IDOK, IDCANCEL, IDRETRY...).
typedef std::function<int(const std::string& text, const std::string& caption, UINT style)> MessageBoxAnswerer;

// Installs the answerer of every later box; an empty one restores the
// default (terminal prompt or headless policy).
MODEL_API void setMessageBoxAnswerer(MessageBoxAnswerer answerer);

// What the headless policy answers for a box of this style: Cancel, or OK
// when OK is the only button (No for Yes/No, Abort for Abort/Retry/Ignore).
MODEL_API int headlessAnswer(UINT style);

// The console's input is shared by _getch and the terminal prompts of message
// boxes and dialogs; a prompt holds it so that its answer never ends up as a
// key press, and gets the terminal in the mode a waiting _getch found it in.
MODEL_API void lockConsoleInput();
MODEL_API void unlockConsoleInput();

// The registry ----------------------------------------------------------------

// The file that holds the registry ($QUENMAR_REGISTRY, or its default).
MODEL_API std::string registryStorePath();
// Why a change to the registry since the last call was not stored (its
// folder missing, no right to write it, ...); empty when all were stored.
MODEL_API std::string takeRegistryWriteFailure();

// Services ------------------------------------------------------------------

// The exit code of a process whose service has stopped, in the convention
// of service managers: 0 when no service ran or it stopped without an error;
// 5 when its driver or device is missing (ERROR_INVALID_HANDLE,
// ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND); 4 for ERROR_ACCESS_DENIED;
// 6 for ERROR_BAD_CONFIGURATION; 7 when another copy already presents its
// port (ERROR_SERVICE_ALREADY_RUNNING); 1 for any other error.
MODEL_API int serviceExitCode();
// The same convention for one Win32 error code (0 for ERROR_SUCCESS).
MODEL_API int exitCodeFor(DWORD error);

// Whether this process was started by a service manager: systemd's notify
// service (NOTIFY_SOCKET), or QUENMAR_SERVICE_MANAGER=1.
MODEL_API bool startedByServiceManager();

// Whether standard error is systemd's journal ($JOURNAL_STREAM names it),
// which reads a "<N>" syslog priority at the start of each line.
MODEL_API bool standardErrorIsJournal();

// Boots the kernel model with the real clock, loads each driver from its
// service key (a driver that does not load is reported on standard error and
// left out, as the system would leave it), runs `entry`, and at its return
// does what the end of a process does: closes the handles still open, then
// unloads the drivers and shuts the model down. Answers entry's result, or
// the service's exit code when entry ran a service that stopped with an error.
MODEL_API int runWithKernelDrivers(const char* const* services, int serviceCount, int (*entry)(int, char**),
                                   int argc, char** argv);

}  // namespace usermodel
