// Screenshots for the Wine tests: the test's wrapper (wine-screenshots.sh)
// saves the screen as NAME.png when the program creates NAME.want in the
// directory named by SCREENSHOT_DIR_WINE.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "check.h"
#include "win32api.h"

// Asks for a screenshot of the whole screen and waits until it is saved.
inline void screenshot(const char* name) {
  const char* dir = getenv("SCREENSHOT_DIR_WINE");
  if (dir == NULL) return;
  std::string want = std::string(dir) + "\\" + name + ".want";
  std::string png = std::string(dir) + "\\" + name + ".png";
  DeleteFileA(png.c_str());  // an earlier run's picture is no answer
  Sleep(300);                // the dialog has drawn itself
  FILE* f = fopen(want.c_str(), "w");
  if (f == NULL) return;
  fclose(f);
  for (int i = 0; i < 300 && GetFileAttributesA(png.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
  CHECK(GetFileAttributesA(png.c_str()) != INVALID_FILE_ATTRIBUTES);
}
