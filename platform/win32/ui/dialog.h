// A dialog of the model while it is up: its windows, its controls' state,
// and the procedure that the product gave it. Shared by the dialog
// functions and the answerers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dlgtemplate.h"
#include "model/usermodel.h"
#include "model/windows.h"

struct ModelWindow {
  enum class Kind { Desktop, Dialog, Control };
  Kind kind = Kind::Desktop;
  usermodel::LiveDialog* dialog = nullptr;  // the dialog, or the one the control belongs to
  size_t control = 0;                       // the control's index
};

namespace ui {

enum class ControlKind { PushButton, DefaultButton, CheckBox, GroupBox, Edit, Label, List, Tab, Other };

struct Control {
  ModelWindow window;
  ControlKind kind = ControlKind::Other;
  ItemTemplate item;  // a control made with CreateWindowExA: its place converted to dialog units
  std::string text;
  bool checked = false;
  bool autoCheck = false;
  std::vector<std::string> entries;  // a list's, or a tab control's tabs
  int selection = -1;
};

// Pixels per dialog unit come from the dialog font's base units, as
// MapDialogRect takes them ("MS Sans Serif" 8: 6 by 13).
const int baseUnitX = 6;
const int baseUnitY = 13;
inline int pixelsX(int units) { return (units * baseUnitX + 2) / 4; }
inline int pixelsY(int units) { return (units * baseUnitY + 4) / 8; }

// The desktop the model's dialogs are placed on.
const int desktopWidth = 1024;
const int desktopHeight = 768;

}  // namespace ui

namespace usermodel {

struct LiveDialog {
  ModelWindow window;
  int resourceId = -1;
  ui::DialogTemplate layout;
  std::vector<std::unique_ptr<ui::Control>> controls;
  DLGPROC procedure = nullptr;
  bool ended = false;
  INT_PTR result = 0;
  int x = 0, y = 0;  // placement on the desktop, pixels
  bool topmost = false;
  std::vector<ControlView> atOpen;
  // A page: the modeless child dialog of a modal one, inside one of its
  // controls (a tab control) or in it directly.
  LiveDialog* owner = nullptr;     // the modal dialog the page belongs to
  ui::Control* host = nullptr;     // the control it lies in, or none
  std::vector<LiveDialog*> pages;  // a modal dialog's pages, in creation order
  DWORD thread = 0;                // the thread that made it, whose windows it is
  // Messages another thread posted (PostMessageA), for the dialog's own
  // thread to deliver; guarded by the lock of the live windows.
  struct Posted {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  std::vector<Posted> posted;
};

}  // namespace usermodel

namespace ui {

// A page is on the screen only when its template makes it visible: the
// model has no ShowWindow, and CreateDialogParamA shows a page only then.
inline bool pageShown(const usermodel::LiveDialog* page) { return (page->layout.style & WS_VISIBLE) != 0; }

// The control of the dialog with this id, or none.
Control* controlById(usermodel::LiveDialog* dialog, int id);
// The same, looking into the dialog's pages too (what a user sees).
Control* shownControlById(usermodel::LiveDialog* dialog, int id, usermodel::LiveDialog** in);
// Selects a tab as a user's click does: TCN_SELCHANGING, the selection,
// TCN_SELCHANGE, both to the tab control's dialog.
void clickTab(usermodel::LiveDialog* dialog, Control* tab, int index);
// Sends the control's notification to the dialog's procedure, as a real
// control does when the user changes it.
void notifyParent(usermodel::LiveDialog* dialog, Control* control, WORD code);
usermodel::ControlView viewOf(const Control& control);

// The answerers: the terminal one (false when there is no terminal to
// draw on) and the headless policy.
bool answerOnTerminal(usermodel::LiveDialog* dialog);
void answerHeadless(usermodel::LiveDialog* dialog);

}  // namespace ui
