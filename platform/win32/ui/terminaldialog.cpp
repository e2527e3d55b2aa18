#include "dialog.h"

namespace ui {

bool answerOnTerminal(usermodel::LiveDialog*) { return false; }

}  // namespace ui
