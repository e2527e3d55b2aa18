// The terminal answerer: a person at a console-mode terminal answers the
// dialog. It is drawn from its template (a cell is 3.5 dialog units wide and
// 8 high: a little under the font's average character, since a terminal's
// characters are all as wide as the widest), with its tab strip and the
// page shown below it. Tab and Shift-Tab move through the controls that take
// the focus: the tab strip, the page's controls, the dialog's own, each in
// template order. Typing edits (an edit entered with Tab has its text
// selected, so typing replaces it), Space ticks a check box or presses a
// button, Up and Down choose in a list, Left and Right change tabs, Enter
// presses the focused button or else the default one, Esc cancels.
#include "dialog.h"
#include "terminalbox.h"
#include "terminalscreen.h"

namespace ui {

namespace {

using usermodel::LiveDialog;

// The screen of the dialog that is up on this thread, for the message boxes
// its procedure raises.
thread_local tui::Screen* dialogScreen = nullptr;

// A control as it is shown: where, in dialog units of the whole dialog.
struct Shown {
  Control* control;
  int x, y;
};

bool focusable(const Control& c) {
  if ((c.item.style & WS_TABSTOP) == 0 || (c.item.style & WS_DISABLED) != 0) return false;
  return c.kind == ControlKind::Edit || c.kind == ControlKind::CheckBox || c.kind == ControlKind::List ||
         c.kind == ControlKind::PushButton || c.kind == ControlKind::DefaultButton || c.kind == ControlKind::Tab;
}

std::vector<Shown> shownControls(LiveDialog* d) {
  std::vector<Shown> shown;
  for (auto& c : d->controls) {
    if (c->kind == ControlKind::Tab) shown.push_back({c.get(), c->item.x, c->item.y});
  }
  for (LiveDialog* page : d->pages) {
    if (!ui::pageShown(page)) continue;
    int x = page->layout.x + (page->host != nullptr ? page->host->item.x : 0);
    int y = page->layout.y + (page->host != nullptr ? page->host->item.y : 0);
    for (auto& c : page->controls) shown.push_back({c.get(), x + c->item.x, y + c->item.y});
  }
  for (auto& c : d->controls) {
    if (c->kind != ControlKind::Tab) shown.push_back({c.get(), c->item.x, c->item.y});
  }
  return shown;
}

// The cell a control's text starts in: its middle row, its left column.
int rowOf(const Shown& s) {
  const ItemTemplate& item = s.control->item;
  if (s.control->kind == ControlKind::Tab) return s.y / 8;
  int height = s.control->kind == ControlKind::List && item.cy > 12 ? 12 : item.cy;  // the closed list
  return (s.y + height / 2) / 8;
}
int columnOf(int x) { return (x * 2 + 3) / 7; }
int cellsOf(int units) { return units * 2 / 7 > 1 ? units * 2 / 7 : 1; }

tui::ItemKind itemKindOf(const Control& c) {
  switch (c.kind) {
    case ControlKind::Edit: return (c.item.style & ES_PASSWORD) != 0 ? tui::ItemKind::Password : tui::ItemKind::Edit;
    case ControlKind::CheckBox: return tui::ItemKind::CheckBox;
    case ControlKind::PushButton: return tui::ItemKind::Button;
    case ControlKind::DefaultButton: return tui::ItemKind::DefaultButton;
    case ControlKind::List: return tui::ItemKind::List;
    case ControlKind::Tab: return tui::ItemKind::Tabs;
    default: return tui::ItemKind::Label;
  }
}

void drawDialog(tui::Screen* screen, LiveDialog* d, const std::vector<Shown>& shown, Control* focus) {
  std::vector<tui::Item> items;
  int cursorRow = -1, cursorColumn = 0;
  for (const Shown& s : shown) {
    const Control& c = *s.control;
    if (c.kind == ControlKind::GroupBox || c.kind == ControlKind::Other) continue;
    tui::Item item;
    item.kind = itemKindOf(c);
    item.row = rowOf(s);
    item.column = columnOf(s.x);
    item.width = cellsOf(c.item.cx);
    item.text = viewOf(c).text;
    item.tabs = c.kind == ControlKind::Tab ? c.entries : std::vector<std::string>();
    item.selected = c.selection;
    item.checked = c.checked;
    item.focused = s.control == focus;
    if (item.focused && c.kind == ControlKind::Edit) {
      cursorRow = item.row;
      int length = (int)item.text.size() < item.width ? (int)item.text.size() : item.width - 1;
      cursorColumn = item.column + length;
    }
    items.push_back(item);
  }
  tui::draw(screen, d->layout.caption, (d->layout.cy + 7) / 8, cellsOf(d->layout.cx), items, cursorRow, cursorColumn);
}

// The next control to take the focus after `from` (or the first).
Control* nextFocus(const std::vector<Shown>& shown, Control* from, bool backwards) {
  size_t n = shown.size(), at = n;
  for (size_t i = 0; i < n; ++i) {
    if (shown[i].control == from) at = i;
  }
  for (size_t step = 1; step <= n; ++step) {
    size_t i = at == n ? (backwards ? n - step : step - 1) : backwards ? (at + n - step) % n : (at + step) % n;
    if (focusable(*shown[i].control)) return shown[i].control;
  }
  return from;
}

bool stillShown(const std::vector<Shown>& shown, Control* c) {
  for (const Shown& s : shown) {
    if (s.control == c) return true;
  }
  return false;
}

int defaultButton(LiveDialog* d) {
  for (auto& c : d->controls) {
    if (c->kind == ControlKind::DefaultButton) return c->item.id;
  }
  return IDOK;
}

}  // namespace

bool answerOnTerminal(LiveDialog* d) {
  // The terminal first, the screen after: taking the input puts the
  // terminal's mode back as a _getch waiting on another thread found it,
  // which would undo the screen's own mode (keys held until Enter, and
  // echoed) had the screen been opened first. Keys go to the dialog, not to
  // that _getch, until the screen is closed again.
  usermodel::lockConsoleInput();
  tui::Screen* screen = tui::openScreen();
  if (screen == nullptr) {
    usermodel::unlockConsoleInput();
    return false;
  }
  tui::Screen* outer = dialogScreen;
  dialogScreen = screen;
  std::vector<Shown> shown = shownControls(d);
  Control* focus = nextFocus(shown, nullptr, false);
  bool replaceText = true;  // the focused edit's text is selected
  while (!d->ended) {
    // A page may have been replaced by the last key: the focus stays where
    // it was if it is still shown.
    shown = shownControls(d);
    if (!stillShown(shown, focus)) focus = nextFocus(shown, nullptr, false);
    drawDialog(screen, d, shown, focus);
    int character = 0;
    tui::Key key = tui::readKey(screen, &character);
    Control* c = focus;
    bool edit = c != nullptr && c->kind == ControlKind::Edit;
    switch (key) {
      case tui::Key::Gone:
      case tui::Key::Escape:
        usermodel::dialogPress(d, IDCANCEL);
        break;
      case tui::Key::None:
        usermodel::deliverPostedMessages(d);
        break;
      case tui::Key::Tab:
      case tui::Key::BackTab:
        focus = nextFocus(shown, focus, key == tui::Key::BackTab);
        replaceText = true;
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
      case tui::Key::Left:
      case tui::Key::Right:
        if (c != nullptr && c->kind == ControlKind::Tab) {
          usermodel::dialogPickTab(d, c->selection + (key == tui::Key::Right ? 1 : -1));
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
          focus = nextFocus(shown, focus, key == tui::Key::Up);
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
  dialogScreen = outer;
  tui::closeScreen(screen);
  usermodel::unlockConsoleInput();
  return true;
}

int answerBoxOverDialog(const std::string& caption, const std::string& text, const std::vector<std::string>& labels,
                        const std::vector<char>& keys, int escape, int whenGone) {
  tui::Screen* screen = dialogScreen;
  if (screen == nullptr || labels.empty()) return -1;
  int focused = 0;
  for (;;) {
    tui::drawBox(screen, caption, text, labels, focused);
    int character = 0;
    switch (tui::readKey(screen, &character)) {
      case tui::Key::Gone:
        return whenGone;
      case tui::Key::Escape:
        if (escape >= 0) return escape;
        break;
      case tui::Key::Enter:
      case tui::Key::Space:
        return focused;
      case tui::Key::Tab:
      case tui::Key::Right:
        focused = (focused + 1) % (int)labels.size();
        break;
      case tui::Key::BackTab:
      case tui::Key::Left:
        focused = (focused + (int)labels.size() - 1) % (int)labels.size();
        break;
      case tui::Key::Character:
        for (size_t i = 0; i < keys.size(); ++i) {
          if ((character | 0x20) == keys[i]) return (int)i;
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace ui
