// QATCONFIG.CPL under Wine, met as the control panel meets it.
//   applet_wine_test.exe load PATH\QATCONFIG.CPL
//     loads the applet, checks its answers to the control panel's messages
//     and its resources, opens the dialog with CPL_DBLCLK on one thread and
//     drives it from this one by window handles: tab clicks, texts, OK (first
//     with an invalid timeout, then a valid one).
//   applet_wine_test.exe control
//     finds the dialog that `wine control QATCONFIG.CPL` opened and cancels it.
// The stored values are checked by the calling script with `wine reg query`;
// the screenshot directory comes in SCREENSHOT_DIR_WINE.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "check.h"
#include "gui.h"
#include "screenshot.h"
#include "win32api.h"

namespace {

const char mainCaption[] = "Quenmar Application Tunnelling";
const char serialKey[] = "System\\CurrentControlSet\\Services\\dormest";
const char lonKey[] = "System\\CurrentControlSet\\Services\\brox";

std::string storedText(const char* path, const char* name) {
  HKEY key = NULL;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
  char text[256] = "";
  DWORD length = sizeof text;
  LONG r = RegQueryValueExA(key, name, NULL, NULL, (BYTE*)text, &length);
  RegCloseKey(key);
  return r == ERROR_SUCCESS ? text : "<none>";
}

HWND tabControlOf(HWND dialog) { return FindWindowExA(dialog, NULL, WC_TABCONTROLA, NULL); }

// The page dialog that lies in the tab control, once it holds control `id`.
HWND waitForPage(HWND tabs, int id) {
  for (int i = 0; i < 100; ++i) {
    HWND page = FindWindowExA(tabs, NULL, MAKEINTATOM(0x8002), NULL);  // the dialog class
    if (page != NULL && GetDlgItem(page, id) != NULL && IsWindowVisible(page)) return page;
    Sleep(50);
  }
  return NULL;
}

std::string tabText(HWND tabs, int index) {
  char text[64] = "";
  TCITEMA item;
  memset(&item, 0, sizeof item);
  item.mask = TCIF_TEXT;
  item.pszText = text;
  item.cchTextMax = sizeof text;
  SendMessageA(tabs, TCM_GETITEMA, (WPARAM)index, (LPARAM)&item);
  return text;
}

// A user's click on a tab: the tab control itself notifies the dialog.
void clickTab(HWND tabs, int index) {
  RECT r;
  SendMessageA(tabs, TCM_GETITEMRECT, (WPARAM)index, (LPARAM)&r);
  LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  PostMessageA(tabs, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageA(tabs, WM_LBUTTONUP, 0, at);
}

struct Opening {
  APPLET_PROC entry;
  LONG result;
};

DWORD WINAPI openApplet(LPVOID parameter) {
  Opening* o = static_cast<Opening*>(parameter);
  o->result = o->entry(NULL, CPL_DBLCLK, 0, 0);
  return 0;
}

void checkResources(HMODULE module) {
  char text[64] = "";
  CHECK(LoadStringA(module, 1, text, sizeof text) > 0);
  CHECK_EQ_STR("Quenmar Application Tunneling", text);
  CHECK(LoadStringA(module, 2, text, sizeof text) > 0);
  CHECK_EQ_STR("Quenmar App Tunneling", text);
  HRSRC group = FindResourceA(module, MAKEINTRESOURCEA(103), RT_GROUP_ICON);
  CHECK(group != NULL);
  if (group != NULL) {
    const BYTE* dir = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
    CHECK_EQ_INT(1, dir[4] | dir[5] << 8);
    CHECK_EQ_INT(32, dir[6]);
    CHECK_EQ_INT(32, dir[7]);
    CHECK_EQ_INT(16, dir[8]);
  }
  HICON icon = LoadIconA(module, MAKEINTRESOURCEA(103));
  CHECK(icon != NULL);
  for (int id : {104, 105, 106}) CHECK(FindResourceA(module, MAKEINTRESOURCEA(id), RT_DIALOG) != NULL);
}

// In the middle of the screen, within a pixel or two of rounding.
void checkCentred(HWND dialog) {
  RECT screen, own;
  GetClientRect(GetDesktopWindow(), &screen);
  GetWindowRect(dialog, &own);
  int left = own.left - screen.left, right = screen.right - own.right;
  int top = own.top - screen.top, bottom = screen.bottom - own.bottom;
  CHECK(left > 0 && abs(left - right) <= 2);
  CHECK(top > 0 && abs(top - bottom) <= 2);
}

void driveDialog(HWND dialog) {
  checkCentred(dialog);
  HWND tabs = tabControlOf(dialog);
  CHECK(tabs != NULL);
  if (tabs == NULL) return;
  CHECK_EQ_INT(2, SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0));
  CHECK_EQ_STR("Serial", tabText(tabs, 0).c_str());
  CHECK_EQ_STR("LON", tabText(tabs, 1).c_str());
  HWND serial = waitForPage(tabs, 1000);
  CHECK(serial != NULL);
  if (serial == NULL) return;
  CHECK_EQ_INT(32, SendDlgItemMessageA(serial, 1000, CB_GETCOUNT, 0, 0));
  CHECK_EQ_INT(11, SendDlgItemMessageA(serial, 1000, CB_GETCURSEL, 0, 0));  // COM12
  CHECK_EQ_STR("COM12", itemText(serial, 1000).c_str());
  CHECK_EQ_INT(BST_UNCHECKED, IsDlgButtonChecked(serial, 1005));
  SetDlgItemTextA(serial, 1006, "serial.example:8080");
  SetDlgItemTextA(serial, 1007, "operator");
  SetDlgItemTextA(serial, 1008, "s3cret");
  SendDlgItemMessageA(serial, 1005, BM_CLICK, 0, 0);
  CHECK_EQ_STR("", labelsThatDoNotFit(serial).c_str());
  screenshot("applet-serial-page");

  clickTab(tabs, 1);
  HWND lon = waitForPage(tabs, 1003);
  CHECK(lon != NULL);
  if (lon == NULL) return;
  CHECK(!IsWindow(serial));  // the serial page went
  CHECK_EQ_INT(1, SendMessageA(tabs, TCM_GETCURSEL, 0, 0));
  CHECK_EQ_INT(8, SendDlgItemMessageA(lon, 1003, CB_GETCOUNT, 0, 0));
  CHECK_EQ_INT(2, SendDlgItemMessageA(lon, 1003, CB_GETCURSEL, 0, 0));  // LON3
  CHECK_EQ_STR("5", itemText(lon, 1002).c_str());                     // LonTimeout absent
  SetDlgItemTextA(lon, 1002, "2 50");
  SetDlgItemTextA(lon, 1010, "lon.example:8081");
  CHECK_EQ_STR("", labelsThatDoNotFit(lon).c_str());
  screenshot("applet-lon-page");

  // Back to the serial tab: the edits were kept.
  clickTab(tabs, 0);
  serial = waitForPage(tabs, 1000);
  CHECK(serial != NULL);
  if (serial == NULL) return;
  CHECK_EQ_STR("serial.example:8080", itemText(serial, 1006).c_str());
  CHECK_EQ_INT(BST_CHECKED, IsDlgButtonChecked(serial, 1005));

  // OK with the invalid timeout: serial saved, the LON page to the front,
  // then the message; the dialog stays.
  press(dialog, IDOK);
  HWND box = waitForWindow("Error");
  CHECK(box != NULL);
  if (box == NULL) return;
  CHECK_EQ_INT(1, SendMessageA(tabs, TCM_GETCURSEL, 0, 0));
  lon = waitForPage(tabs, 1003);
  CHECK(lon != NULL);
  CHECK_EQ_STR("serial.example:8080", storedText(serialKey, "HostAddress").c_str());
  CHECK_EQ_STR("<none>", storedText(lonKey, "HostAddress").c_str());
  screenshot("applet-invalid-timeout");
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  CHECK(waitUntilGone(box));
  CHECK(IsWindow(dialog));
  if (lon == NULL) return;
  CHECK_EQ_STR("2 50", itemText(lon, 1002).c_str());
  CHECK_EQ_STR("lon.example:8081", itemText(lon, 1010).c_str());

  SetDlgItemTextA(lon, 1002, " 250 ");
  press(dialog, IDOK);
  CHECK(waitUntilGone(dialog));
}

int load(const char* path) {
  HMODULE module = LoadLibraryA(path);
  CHECK(module != NULL);
  if (module == NULL) return checkResult("applet_wine_test load");
  APPLET_PROC entry = reinterpret_cast<APPLET_PROC>(reinterpret_cast<void (*)()>(GetProcAddress(module, "CPlApplet")));
  CHECK(entry != NULL);
  CHECK(GetProcAddress(module, "CPlApplet@16") == NULL);  // exported undecorated only
  CHECK(GetProcAddress(module, "_CPlApplet@16") == NULL);
  if (entry == NULL) return checkResult("applet_wine_test load");
  CHECK_EQ_INT(1, entry(NULL, CPL_INIT, 0, 0));
  CHECK_EQ_INT(1, entry(NULL, CPL_GETCOUNT, 0, 0));
  CPLINFO info;
  memset(&info, 0xAB, sizeof info);
  CHECK_EQ_INT(1, entry(NULL, CPL_INQUIRE, 0, (LPARAM)&info));
  CHECK_EQ_INT(103, info.idIcon);
  CHECK_EQ_INT(2, info.idName);
  CHECK_EQ_INT(1, info.idInfo);
  CHECK_EQ_INT(0, info.lData);
  CHECK_EQ_INT(0, entry(NULL, CPL_SELECT, 0, 0));
  checkResources(module);

  Opening opening = {entry, -1};
  HANDLE thread = CreateThread(NULL, 0, openApplet, &opening, 0, NULL);
  HWND dialog = waitForWindow(mainCaption);
  CHECK(dialog != NULL);
  if (dialog != NULL) driveDialog(dialog);
  // Whatever happened, the dialog goes and the opening returns.
  if (dialog != NULL && IsWindow(dialog)) press(dialog, IDCANCEL);
  CHECK_EQ_INT(WAIT_OBJECT_0, WaitForSingleObject(thread, 15000));
  CloseHandle(thread);
  CHECK_EQ_INT(0, opening.result);
  CHECK_EQ_INT(0, entry(NULL, CPL_STOP, 0, 0));
  CHECK_EQ_INT(0, entry(NULL, CPL_EXIT, 0, 0));
  FreeLibrary(module);
  return checkResult("applet_wine_test load");
}

int control() {
  HWND dialog = waitForWindow(mainCaption);
  CHECK(dialog != NULL);
  if (dialog == NULL) return checkResult("applet_wine_test control");
  HWND tabs = tabControlOf(dialog);
  CHECK(tabs != NULL);
  if (tabs != NULL) {
    CHECK_EQ_INT(2, SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0));
    HWND serial = waitForPage(tabs, 1000);
    CHECK(serial != NULL);
    if (serial != NULL) CHECK_EQ_STR("COM12", itemText(serial, 1000).c_str());  // as the first run saved it
  }
  screenshot("applet-from-control");
  press(dialog, IDCANCEL);
  CHECK(waitUntilGone(dialog));
  return checkResult("applet_wine_test control");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "load") == 0) return load(argv[2]);
  if (argc == 2 && strcmp(argv[1], "control") == 0) return control();
  printf("usage: applet_wine_test.exe load PATH | control\n");
  return 2;
}
