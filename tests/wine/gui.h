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
