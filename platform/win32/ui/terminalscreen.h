// The terminal that a dialog is drawn on for a person in console mode
// (curses): what to draw and the keys that come back. Knows nothing of the
// dialogs themselves; terminaldialog.cpp lays them out and drives them.
#pragma once

#include <string>
#include <vector>

namespace tui {

enum class ItemKind { Label, Edit, Password, CheckBox, Button, DefaultButton, List, Tabs };

struct Item {
  ItemKind kind = ItemKind::Label;
  int row = 0, column = 0, width = 0;  // cells inside the dialog's frame
  std::string text;
  std::vector<std::string> tabs;  // a tab strip's, the selected one at `selected`
  int selected = -1;
  bool checked = false;
  bool focused = false;
};

// None: no key within a tenth of a second (the caller looks at what else
// may end the dialog); Gone: the terminal went away.
enum class Key { Character, Tab, BackTab, Enter, Escape, Backspace, Up, Down, Left, Right, Space, Other, None, Gone };

struct Screen;

// Takes the terminal for a dialog: none when standard input and output are
// not both a terminal. While it is taken, what the process writes to its
// standard output is kept and written out once the screen is closed, so
// that no console line runs across the dialog.
Screen* openScreen();
void closeScreen(Screen* screen);

// Draws the dialog: a frame of rows x columns cells with the caption in its
// top edge, centred on the terminal; the cursor at the given cell (or hidden
// when row < 0). A tab strip is drawn as its tabs, the selected one marked.
void draw(Screen* screen, const std::string& caption, int rows, int columns, const std::vector<Item>& items,
          int cursorRow, int cursorColumn);

// Draws a message box over what the screen shows: a frame with the caption
// in its top edge, the text's lines, and the buttons in a row below, the one
// at `focused` marked.
void drawBox(Screen* screen, const std::string& caption, const std::string& text,
             const std::vector<std::string>& buttons, int focused);

// The next key; *character holds a typed character's code.
Key readKey(Screen* screen, int* character);

}  // namespace tui
