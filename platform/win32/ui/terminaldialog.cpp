// The terminal answerer: a person at a console-mode terminal answers the
// dialog. It is drawn from its template (a cell is 3.5 dialog units wide and
// 8 high: a little under the font's average character, since a terminal's
// characters are all as wide as the widest), Tab and Shift-Tab move through the
// controls that take the focus in template order, typing edits (an edit
// entered with Tab has its text selected, so typing replaces it), Space
// ticks a check box or presses a button, Up and Down choose in a list,
// Enter presses the focused button or else the default one, Esc cancels.
#include "dialog.h"
#include "terminalscreen.h"

namespace ui {

namespace {

using usermodel::LiveDialog;

bool focusable(const Control& c) {
  if ((c.item.style & WS_TABSTOP) == 0 || (c.item.style & WS_DISABLED) != 0) return false;
  return c.kind == ControlKind::Edit || c.kind == ControlKind::CheckBox || c.kind == ControlKind::List ||
         c.kind == ControlKind::PushButton || c.kind == ControlKind::DefaultButton;
}

// The cell a control's text starts in: its middle row, its left column.
int rowOf(const ItemTemplate& item, ControlKind kind) {
  int height = kind == ControlKind::List && item.cy > 12 ? 12 : item.cy;  // the closed list
  return (item.y + height / 2) / 8;
}
int columnOf(const ItemTemplate& item) { return (item.x * 2 + 3) / 7; }
int cellsOf(int units) { return units * 2 / 7 > 1 ? units * 2 / 7 : 1; }

tui::ItemKind itemKindOf(const Control& c) {
  switch (c.kind) {
    case ControlKind::Edit: return (c.item.style & ES_PASSWORD) != 0 ? tui::ItemKind::Password : tui::ItemKind::Edit;
    case ControlKind::CheckBox: return tui::ItemKind::CheckBox;
    case ControlKind::PushButton: return tui::ItemKind::Button;
    case ControlKind::DefaultButton: return tui::ItemKind::DefaultButton;
    case ControlKind::List: return tui::ItemKind::List;
    default: return tui::ItemKind::Label;
  }
}

void drawDialog(tui::Screen* screen, LiveDialog* d, size_t focus) {
  std::vector<tui::Item> items;
  int cursorRow = -1, cursorColumn = 0;
  for (size_t i = 0; i < d->controls.size(); ++i) {
    const Control& c = *d->controls[i];
    if (c.kind == ControlKind::GroupBox || c.kind == ControlKind::Other) continue;
    tui::Item item;
    item.kind = itemKindOf(c);
    item.row = rowOf(c.item, c.kind);
    item.column = columnOf(c.item);
    item.width = cellsOf(c.item.cx);
    item.text = viewOf(c).text;
    item.checked = c.checked;
    item.focused = i == focus;
    if (item.focused && c.kind == ControlKind::Edit) {
      cursorRow = item.row;
      int shown = (int)item.text.size() < item.width ? (int)item.text.size() : item.width - 1;
      cursorColumn = item.column + shown;
    }
    items.push_back(item);
  }
  tui::draw(screen, d->layout.caption, (d->layout.cy + 7) / 8, cellsOf(d->layout.cx), items, cursorRow, cursorColumn);
}

size_t nextFocus(LiveDialog* d, size_t from, bool backwards) {
  size_t n = d->controls.size();
  for (size_t step = 1; step <= n; ++step) {
    size_t i = backwards ? (from + n - step) % n : (from + step) % n;
    if (focusable(*d->controls[i])) return i;
  }
  return from;
}

int defaultButton(LiveDialog* d) {
  for (auto& c : d->controls) {
    if (c->kind == ControlKind::DefaultButton) return c->item.id;
  }
  return IDOK;
}

}  // namespace

bool answerOnTerminal(LiveDialog* d) {
  tui::Screen* screen = tui::openScreen();
  if (screen == nullptr) return false;
  usermodel::lockConsoleInput();  // keys go to the dialog, not to a waiting _getch
  size_t focus = nextFocus(d, d->controls.size() - 1, false);
  bool replaceText = true;  // the focused edit's text is selected
  while (!d->ended) {
    drawDialog(screen, d, focus);
    int character = 0;
    tui::Key key = tui::readKey(screen, &character);
    Control* c = focus < d->controls.size() ? d->controls[focus].get() : nullptr;
    bool edit = c != nullptr && c->kind == ControlKind::Edit && focusable(*c);
    switch (key) {
      case tui::Key::Gone:
        usermodel::dialogPress(d, IDCANCEL);
        break;
      case tui::Key::Tab:
      case tui::Key::BackTab:
        focus = nextFocus(d, focus, key == tui::Key::BackTab);
        replaceText = true;
        break;
      case tui::Key::Escape:
        usermodel::dialogPress(d, IDCANCEL);
        break;
      case tui::Key::Enter:
        if (c != nullptr && (c->kind == ControlKind::PushButton || c->kind == ControlKind::DefaultButton)) {
          usermodel::dialogPress(d, c->item.id);
        } else {
          usermodel::dialogPress(d, defaultButton(d));
        }
        break;
      case tui::Key::Backspace:
        if (edit) {
          std::string text = replaceText ? "" : c->text;
          if (!text.empty()) text.pop_back();
          usermodel::dialogSetText(d, c->item.id, text);
          replaceText = false;
        }
        break;
      case tui::Key::Up:
      case tui::Key::Down:
        if (c != nullptr && c->kind == ControlKind::List && !c->entries.empty()) {
          int entry = c->selection + (key == tui::Key::Down ? 1 : -1);
          if (entry < 0) entry = 0;
          if (entry >= (int)c->entries.size()) entry = (int)c->entries.size() - 1;
          if (entry != c->selection) usermodel::dialogPick(d, c->item.id, entry);
        } else {
          focus = nextFocus(d, focus, key == tui::Key::Up);
          replaceText = true;
        }
        break;
      case tui::Key::Space:
      case tui::Key::Character:
        if (edit) {
          std::string text = replaceText ? "" : c->text;
          usermodel::dialogSetText(d, c->item.id, text + (char)character);
          replaceText = false;
        } else if (key == tui::Key::Space && c != nullptr) {
          if (c->kind == ControlKind::CheckBox) usermodel::dialogTick(d, c->item.id);
          if (c->kind == ControlKind::PushButton || c->kind == ControlKind::DefaultButton) {
            usermodel::dialogPress(d, c->item.id);
          }
          if (c->kind == ControlKind::List && !c->entries.empty()) {
            usermodel::dialogPick(d, c->item.id, (c->selection + 1) % (int)c->entries.size());
          }
        }
        break;
      case tui::Key::Other:
        break;
    }
  }
  tui::closeScreen(screen);
  usermodel::unlockConsoleInput();
  return true;
}

}  // namespace ui
