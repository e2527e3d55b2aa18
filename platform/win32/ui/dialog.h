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

enum class ControlKind { PushButton, DefaultButton, CheckBox, GroupBox, Edit, Label, List, Other };

struct Control {
  ModelWindow window;
  ControlKind kind = ControlKind::Other;
  ItemTemplate item;
  std::string text;
  bool checked = false;
  bool autoCheck = false;
  std::vector<std::string> entries;  // a list's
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
};

}  // namespace usermodel

namespace ui {

// The control of the dialog with this id, or none.
Control* controlById(usermodel::LiveDialog* dialog, int id);
// Sends the control's notification to the dialog's procedure, as a real
// control does when the user changes it.
void notifyParent(usermodel::LiveDialog* dialog, Control* control, WORD code);
usermodel::ControlView viewOf(const Control& control);

// The answerers: the terminal one (false when there is no terminal to
// draw on) and the headless policy.
bool answerOnTerminal(usermodel::LiveDialog* dialog);
void answerHeadless(usermodel::LiveDialog* dialog);

}  // namespace ui
