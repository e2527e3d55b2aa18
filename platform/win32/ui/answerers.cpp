// What an answerer does with a live dialog: look at its controls and act on
// them as a user would; the scripted steps of tests; and the headless
// policy of a service that has no one to ask.
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "dialog.h"

namespace {

using ui::Control;
using ui::ControlKind;
using usermodel::LiveDialog;

// Formats one control's state for the headless log. A password edit shows only whether it is
// empty, never its text. An unticked check box gives "unchecked", and a list with selection -1
// gives "(nothing chosen)". Any other control gives its text in quotes.
std::string describe(const usermodel::ControlView& v) {
  if (v.kind == "edit") return v.password ? (v.text.empty() ? "(no password)" : "(a password)") : "\"" + v.text + "\"";
  if (v.kind == "check box") return v.checked ? "checked" : "unchecked";
  if (v.kind == "list") return v.selection >= 0 ? "\"" + v.text + "\"" : "(nothing chosen)";
  return "\"" + v.text + "\"";
}

// Accepts only a whole word in decimal: "12" gives 12, "-3" gives -3, and "12a" is refused. The
// empty test is needed because strtol leaves end at the terminator of an empty string, and ""
// would otherwise pass.
bool parseId(const std::string& word, int* id) {
  char* end = nullptr;
  long value = std::strtol(word.c_str(), &end, 10);
  if (word.empty() || *end != '\0') return false;
  *id = (int)value;
  return true;
}

}  // namespace

namespace usermodel {

int dialogResourceId(const LiveDialog* dialog) { return dialog->resourceId; }

std::string dialogCaption(const LiveDialog* dialog) { return dialog->layout.caption; }

void dialogSize(const LiveDialog* dialog, int* cx, int* cy) {
  *cx = dialog->layout.cx;
  *cy = dialog->layout.cy;
}

// The dialog's own controls come first, then the controls of each shown page in creation order.
// Pages whose template lacks WS_VISIBLE are left out, as a user would not see them.
std::vector<ControlView> dialogControls(const LiveDialog* dialog) {
  std::vector<ControlView> views;
  for (const auto& c : dialog->controls) views.push_back(ui::viewOf(*c));
  for (const LiveDialog* page : dialog->pages) {
    if (!ui::pageShown(page)) continue;
    for (const auto& c : page->controls) views.push_back(ui::viewOf(*c));
  }
  return views;
}

// The snapshot that DialogBoxParamA takes right after WM_INITDIALOG; later steps do not change it.
std::vector<ControlView> dialogControlsAtOpen(const LiveDialog* dialog) { return dialog->atOpen; }

// Does nothing for an unknown id, a control on a hidden page, or a dialog that has ended. It works
// through SetDlgItemTextA on whichever dialog or page holds the control, so an edit's EN_CHANGE
// reaches that one's procedure.
void dialogSetText(LiveDialog* dialog, int id, const std::string& text) {
  LiveDialog* in;
  Control* c = ui::shownControlById(dialog, id, &in);
  if (c == nullptr || dialog->ended) return;
  SetDlgItemTextA(&in->window, id, text.c_str());
}

// An entry out of range is ignored. A valid pick sets the selection and then sends CBN_SELCHANGE,
// as a user's choice does. CB_SETCURSEL sends nothing.
void dialogPick(LiveDialog* dialog, int id, int entry) {
  LiveDialog* in;
  Control* c = ui::shownControlById(dialog, id, &in);
  if (c == nullptr || c->kind != ControlKind::List || dialog->ended) return;
  if (entry < 0 || (size_t)entry >= c->entries.size()) return;
  c->selection = entry;
  ui::notifyParent(in, c, CBN_SELCHANGE);
}

// BM_CLICK flips an auto check box and sends BN_CLICKED. A plain check box is only reported, and
// its procedure must tick it.
void dialogTick(LiveDialog* dialog, int id) {
  LiveDialog* in;
  Control* c = ui::shownControlById(dialog, id, &in);
  if (c == nullptr || c->kind != ControlKind::CheckBox || dialog->ended) return;
  SendMessageA(&c->window, BM_CLICK, 0, 0);
}

// Acts on the first tab control among the dialog's own controls only. Picking the tab already
// selected, or an index out of range, sends no TCN_ notification.
void dialogPickTab(LiveDialog* dialog, int index) {
  for (auto& c : dialog->controls) {
    if (c->kind != ControlKind::Tab || dialog->ended) continue;
    if (index >= 0 && (size_t)index < c->entries.size() && index != c->selection) ui::clickTab(dialog, c.get(), index);
    return;
  }
}

void dialogPress(LiveDialog* dialog, int id) {
  if (dialog->ended) return;
  LiveDialog* in;
  Control* c = ui::shownControlById(dialog, id, &in);
  if (c != nullptr) {
    SendMessageA(&c->window, BM_CLICK, 0, 0);
  } else if (id == IDOK || id == IDCANCEL) {
    // Enter and Esc reach the dialog as these commands even without such a button.
    SendMessageA(&dialog->window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
  }
}

bool dialogEnded(const LiveDialog* dialog) { return dialog->ended; }

void dialogPlacement(const LiveDialog* dialog, int* x, int* y, bool* topmost) {
  *x = dialog->x;
  *y = dialog->y;
  *topmost = dialog->topmost;
}

// Runs the steps in order and stops at the first one that fails, putting the reason in problem
// when it is given; true when all steps ran. For example, "set 1001 to Ann Lee" fills edit 1001,
// "type 42 into 1001" on "1" leaves "142", and the others are "pick entry 2 of 1003", "pick tab
// 1", "tick 1004" and "press 1".
bool runDialogSteps(LiveDialog* dialog, const std::vector<std::string>& steps, std::string* problem) {
  for (const std::string& step : steps) {
    std::istringstream words(step);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    auto fail = [&](const char* why) {
      if (problem != nullptr) *problem = "step \"" + step + "\": " + why;
      return false;
    };
    // Checked before each step, so every step after a press that ends the dialog fails.
    if (dialog->ended) return fail("the dialog has ended");
    int id = 0;
    LiveDialog* in = nullptr;
    if (w.size() >= 3 && w[0] == "set" && w[2] == "to" && parseId(w[1], &id)) {
      Control* c = ui::shownControlById(dialog, id, &in);
      if (c == nullptr || c->kind != ControlKind::Edit) return fail("no edit of that id");
      // The text after "to " as it stands, spaces included.
      size_t at = step.find(" to ");
      dialogSetText(dialog, id, at == std::string::npos ? std::string() : step.substr(at + 4));
    } else if (w.size() == 2 && w[0] == "clear" && parseId(w[1], &id)) {
      Control* c = ui::shownControlById(dialog, id, &in);
      if (c == nullptr || c->kind != ControlKind::Edit) return fail("no edit of that id");
      dialogSetText(dialog, id, "");
    } else if (w.size() >= 4 && w[0] == "type" && w[w.size() - 2] == "into" && parseId(w.back(), &id)) {
      Control* c = ui::shownControlById(dialog, id, &in);
      if (c == nullptr || c->kind != ControlKind::Edit) return fail("no edit of that id");
      // The text between "type " and the last " into ", spaces kept, is added after the edit's
      // current text.
      std::string typed = step.substr(5, step.rfind(" into ") - 5);
      dialogSetText(dialog, id, c->text + typed);
    } else if (w.size() == 5 && w[0] == "pick" && w[1] == "entry" && w[3] == "of" && parseId(w[4], &id)) {
      Control* c = ui::shownControlById(dialog, id, &in);
      int entry = std::atoi(w[2].c_str());
      if (c == nullptr || c->kind != ControlKind::List) return fail("no list of that id");
      if (entry < 0 || (size_t)entry >= c->entries.size()) return fail("no such entry");
      dialogPick(dialog, id, entry);
    } else if (w.size() == 3 && w[0] == "pick" && w[1] == "tab" && parseId(w[2], &id)) {
      // Counts the tabs of the dialog's own tab control; pages are not looked into.
      int tabs = 0;
      for (auto& c : dialog->controls) {
        if (c->kind == ControlKind::Tab) tabs = (int)c->entries.size();
      }
      if (id < 0 || id >= tabs) return fail("no such tab");
      dialogPickTab(dialog, id);
    } else if (w.size() == 2 && w[0] == "tick" && parseId(w[1], &id)) {
      Control* c = ui::shownControlById(dialog, id, &in);
      if (c == nullptr || c->kind != ControlKind::CheckBox) return fail("no check box of that id");
      dialogTick(dialog, id);
    } else if (w.size() == 2 && w[0] == "press" && parseId(w[1], &id)) {
      Control* c = ui::shownControlById(dialog, id, &in);
      // IDOK and IDCANCEL pass without a button, because dialogPress sends them to the dialog as
      // commands.
      if (c == nullptr && id != IDOK && id != IDCANCEL) return fail("no button of that id");
      dialogPress(dialog, id);
    } else {
      return fail("not understood");
    }
  }
  return true;
}

}  // namespace usermodel

namespace ui {

// Logs each control's id and state to standard error, leaving out labels, buttons and group boxes
// (for example " 1001="ann" 1002=(a password)"). It then presses OK when the dialog has an IDOK
// control, otherwise Cancel.
void answerHeadless(LiveDialog* dialog) {
  std::string shown;
  for (const auto& v : usermodel::dialogControls(dialog)) {
    if (v.kind == "label" || v.kind == "button" || v.kind == "default button" || v.kind == "group") continue;
    shown += " " + std::to_string(v.id) + "=" + describe(v);
  }
  // controlById looks only at the dialog's own controls, so an OK button on a page does not count.
  // When there is no Cancel button, dialogPress still sends IDCANCEL as a command.
  bool hasOk = controlById(dialog, IDOK) != nullptr;
  std::fprintf(stderr, "dialog \"%s\" (%d): no one to ask; pressed %s with what it showed:%s\n",
               dialog->layout.caption.c_str(), dialog->resourceId, hasOk ? "OK" : "Cancel", shown.c_str());
  usermodel::dialogPress(dialog, hasOk ? IDOK : IDCANCEL);
}

}  // namespace ui
