// A message box raised while a dialog is up on the terminal (by the dialog's
// own procedure, on its thread) is answered on that dialog's screen: the
// terminal is curses' until the dialog closes.
#pragma once

#include <string>
#include <vector>

namespace ui {

// Shows the box over the dialog and answers the index of the button chosen
// (Enter or Space on the focused one, or its key letter; Esc chooses
// `escape` when that is not -1; a terminal that went away chooses
// `whenGone`). Answers -1 when no dialog is up on this thread's terminal.
int answerBoxOverDialog(const std::string& caption, const std::string& text, const std::vector<std::string>& labels,
                        const std::vector<char>& keys, int escape, int whenGone);

}  // namespace ui
