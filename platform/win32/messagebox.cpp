// MessageBoxA. Linux has no desktop to show a box on; who answers it is
// pluggable (model/usermodel.h): a test's scripted answerer, a prompt on the
// terminal, or the headless policy of a background service.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "model/usermodel.h"
#include "model/windows.h"
#include "ui/terminalbox.h"

namespace {

std::mutex answererLock;
usermodel::MessageBoxAnswerer installed;

struct Button {
  int id;
  const char* label;
  char key;
};

// The buttons of a box type, in the order Windows shows them.
int buttonsOf(UINT style, Button* buttons) {
  switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL:
      buttons[0] = {IDOK, "OK", 'o'};
      buttons[1] = {IDCANCEL, "Cancel", 'c'};
      return 2;
    case MB_ABORTRETRYIGNORE:
      buttons[0] = {IDABORT, "Abort", 'a'};
      buttons[1] = {IDRETRY, "Retry", 'r'};
      buttons[2] = {IDIGNORE, "Ignore", 'i'};
      return 3;
    case MB_YESNOCANCEL:
      buttons[0] = {IDYES, "Yes", 'y'};
      buttons[1] = {IDNO, "No", 'n'};
      buttons[2] = {IDCANCEL, "Cancel", 'c'};
      return 3;
    case MB_YESNO:
      buttons[0] = {IDYES, "Yes", 'y'};
      buttons[1] = {IDNO, "No", 'n'};
      return 2;
    case MB_RETRYCANCEL:
      buttons[0] = {IDRETRY, "Retry", 'r'};
      buttons[1] = {IDCANCEL, "Cancel", 'c'};
      return 2;
    default:
      buttons[0] = {IDOK, "OK", 'o'};
      return 1;
  }
}

const char* labelOf(UINT style, int id) {
  Button buttons[3];
  int count = buttonsOf(style, buttons);
  for (int i = 0; i < count; ++i) {
    if (buttons[i].id == id) return buttons[i].label;
  }
  return "?";
}

bool runsAsService() {
  const char* flag = std::getenv("QUENMAR_SERVICE_MANAGER");
  return flag != nullptr && std::strcmp(flag, "1") == 0;
}

int answerHeadless(const std::string& text, const std::string& caption, UINT style) {
  int answer = usermodel::headlessAnswer(style);
  std::fprintf(stderr, "message box \"%s\" (style 0x%X), answered %s: %s\n", caption.c_str(), style,
               labelOf(style, answer), text.c_str());
  return answer;
}

// Over a dialog that is up on the terminal; otherwise one line read from
// the terminal, whose first letter picks the button.
int answerOnTerminal(const std::string& text, const std::string& caption, UINT style) {
  Button buttons[3];
  int count = buttonsOf(style, buttons);
  std::vector<std::string> labels;
  std::vector<char> keys;
  int escape = count == 1 ? 0 : -1, whenGone = 0;
  for (int i = 0; i < count; ++i) {
    labels.push_back(buttons[i].label);
    keys.push_back(buttons[i].key);
    if (buttons[i].id == IDCANCEL) escape = i;
    if (buttons[i].id == usermodel::headlessAnswer(style)) whenGone = i;
  }
  int chosen = ui::answerBoxOverDialog(caption, text, labels, keys, escape, whenGone);
  if (chosen >= 0) return buttons[chosen].id;
  usermodel::lockConsoleInput();
  int answer = 0;
  while (answer == 0) {
    std::printf("\n+-- %s --\n%s\n+-- ", caption.c_str(), text.c_str());
    for (int i = 0; i < count; ++i) std::printf("%s[%c] %s", i > 0 ? "  " : "", buttons[i].key, buttons[i].label);
    std::printf(" ? ");
    std::fflush(stdout);
    char line[64];
    if (std::fgets(line, sizeof line, stdin) == nullptr) {
      answer = usermodel::headlessAnswer(style);  // the terminal went away
      break;
    }
    for (int i = 0; i < count; ++i) {
      if ((line[0] | 0x20) == buttons[i].key) answer = buttons[i].id;
    }
  }
  usermodel::unlockConsoleInput();
  return answer;
}

}  // namespace

namespace usermodel {

void setMessageBoxAnswerer(MessageBoxAnswerer answerer) {
  std::lock_guard<std::mutex> lock(answererLock);
  installed = std::move(answerer);
}

int headlessAnswer(UINT style) {
  switch (style & MB_TYPEMASK) {
    case MB_OK: return IDOK;
    case MB_YESNO: return IDNO;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    default: return IDCANCEL;
  }
}

}  // namespace usermodel

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
  std::string boxText = text != nullptr ? text : "";
  // A box without caption is titled "Error", as Windows titles it.
  std::string boxCaption = caption != nullptr ? caption : "Error";
  usermodel::MessageBoxAnswerer answerer;
  {
    std::lock_guard<std::mutex> lock(answererLock);
    answerer = installed;
  }
  if (answerer) return answerer(boxText, boxCaption, type);
  if (::isatty(STDIN_FILENO) && !runsAsService()) return answerOnTerminal(boxText, boxCaption, type);
  return answerHeadless(boxText, boxCaption, type);
}
