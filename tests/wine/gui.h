// Finding and driving another thread's or program's windows, as a user
// would meet them, for the Wine tests.
#pragma once

#include <string>

#include "win32api.h"

// The visible top-level window with this caption, waited for up to 20 s.
inline HWND waitForWindow(const char* caption) {
  for (int i = 0; i < 400; ++i) {
    HWND w = FindWindowA(NULL, caption);
    if (w != NULL && IsWindowVisible(w)) return w;
    Sleep(50);
  }
  return NULL;
}

inline bool waitUntilGone(HWND window) {
  for (int i = 0; i < 200 && IsWindow(window); ++i) Sleep(50);
  return !IsWindow(window);
}

inline std::string itemText(HWND dialog, int id) {
  char text[256] = "";
  GetDlgItemTextA(dialog, id, text, sizeof text);
  return text;
}

// A click on a dialog's button, as the button itself reports it.
inline void press(HWND dialog, int id) {
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(dialog, id));
}

// The labels and check boxes of a dialog (and of the pages inside it) whose
// text, in the font the templates name (MS Sans Serif 8, as the system
// gives it: here Wine's replacement), is wider than the control: what a
// person would see cut or wrapped. Each as "text (needs N px, has M)". The
// text is measured in a DC and font of this process: the controls may be
// another process's, whose font handle names nothing here.
struct LabelFit {
  HDC dc;  // a memory DC of this process with the font selected
  std::string problems;
};

inline BOOL CALLBACK checkLabelFits(HWND control, LPARAM parameter) {
  LabelFit* fit = (LabelFit*)parameter;
  char className[32] = "";
  GetClassNameA(control, className, sizeof className);
  LONG style = GetWindowLongA(control, GWL_STYLE);
  bool label = lstrcmpiA(className, "Static") == 0 && (style & SS_TYPEMASK) <= SS_RIGHT;
  bool checkBox = lstrcmpiA(className, "Button") == 0 &&
                  ((style & BS_TYPEMASK) == BS_AUTOCHECKBOX || (style & BS_TYPEMASK) == BS_CHECKBOX);
  char text[256] = "";
  GetWindowTextA(control, text, sizeof text);
  if ((!label && !checkBox) || text[0] == '\0' || !IsWindowVisible(control)) return TRUE;
  SIZE size = {0, 0};
  GetTextExtentPoint32A(fit->dc, text, lstrlenA(text), &size);
  RECT area;
  GetClientRect(control, &area);
  // A check box's text comes after its box and a gap.
  int needed = size.cx + (checkBox ? GetSystemMetrics(SM_CXMENUCHECK) + 4 : 0);
  if (needed > area.right - area.left) {
    fit->problems += std::string("\"") + text + "\" (needs " + std::to_string(needed) + " px, has " +
                     std::to_string(area.right - area.left) + ") ";
  }
  return TRUE;
}

inline std::string labelsThatDoNotFit(HWND dialog) {
  HDC screen = GetDC(NULL);
  int height = -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72);
  ReleaseDC(NULL, screen);
  HFONT font = CreateFontA(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "MS Sans Serif");
  LabelFit fit;
  fit.dc = CreateCompatibleDC(NULL);
  HGDIOBJ old = SelectObject(fit.dc, font);
  EnumChildWindows(dialog, checkLabelFits, (LPARAM)&fit);
  SelectObject(fit.dc, old);
  DeleteDC(fit.dc);
  DeleteObject(font);
  return fit.problems;
}
