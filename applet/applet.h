// QATCONFIG: the control-panel applet that sets up both tunnels. The
// settings the pages edit, the main dialog's state, and the routines of the
// main dialog, the pages and the settings.
#pragma once

#include "win32api.h"

// What the pages edit: filled when the main dialog opens, written on OK.
struct SerialSettings {
  char comPortName[32];
  char hostAddress[64];
  char userName[32];
  char password[32];  // plain
  DWORD silent;
};

struct LonSettings {
  char lonPortName[32];
  char hostAddress[64];
  char userName[32];
  char password[32];  // plain
  DWORD silent;
  char timeoutText[32];
  DWORD timeout;
};

extern SerialSettings serialSettings;
extern LonSettings lonSettings;

// The main dialog's state; one dialog at a time (it is modal).
struct AppletState {
  HINSTANCE instance;  // the library's own, whose templates the dialogs use
  int serialTab;       // tab index of "Serial", -1 while there is none
  int lonTab;          // tab index of "LON", -1 while there is none
  int currentTab;
  HWND page;           // the current page's window, or none
  HWND tabControl;     // or none (no main dialog: qatconfig's set)
};
extern AppletState applet;

// Settings (settings.cpp).
bool serialKeyExists();
bool lonKeyExists();
void loadSerialSettings();
void loadLonSettings();
// Writes every serial value; always succeeds.
void saveSerialSettings();
// Writes every LON value and the LonWorks device entry; with an invalid
// timeout it shows its message on the LON page and writes nothing.
bool saveLonSettings();
// The number in a port name ("COM12" gives 12); `fallback` without one.
int portNumberOf(const char* name, int fallback);
// Removes spaces (only the character 32) at the start and the end.
void trimSpaces(char* text);

// Pages (pages.cpp).
INT_PTR CALLBACK serialPageProcedure(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK lonPageProcedure(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
void collectSerialPage(HWND page);
void collectLonPage(HWND page);
// The page of a tab index, created in the tab control (none for no tab).
HWND createPage(int tab);

// The main dialog (maindialog.cpp).
INT_PTR CALLBACK mainDialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
