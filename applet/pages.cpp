// The Serial and LON pages: filled from the settings when they open,
// collected back into them.
#include <stdio.h>

#include "applet.h"
#include "resource.h"

namespace {

// A drop-down list of "<prefix>1" to "<prefix><count>", the stored port's
// number chosen (6 when none is stored; a number beyond the list chooses
// nothing).
void fillPortList(HWND page, int id, const char* prefix, int count, const char* stored) {
  if (GetDlgItem(page, id) == nullptr) return;
  SendDlgItemMessageA(page, id, CB_RESETCONTENT, 0, 0);
  for (int i = 1; i <= count; ++i) {
    char name[16];
    snprintf(name, sizeof name, "%s%d", prefix, i);
    SendDlgItemMessageA(page, id, CB_ADDSTRING, 0, (LPARAM)name);
  }
  SendDlgItemMessageA(page, id, CB_SETCURSEL, (WPARAM)(portNumberOf(stored, 6) - 1), 0);
}

}  // namespace

INT_PTR CALLBACK serialPageProcedure(HWND page, UINT message, WPARAM, LPARAM) {
  if (message != WM_INITDIALOG) return FALSE;
  fillPortList(page, IDC_COM_PORT, "COM", 32, serialSettings.comPortName);
  CheckDlgButton(page, IDC_SERIAL_SILENT, serialSettings.silent != 0 ? BST_CHECKED : BST_UNCHECKED);
  SetDlgItemTextA(page, IDC_SERIAL_HOST, serialSettings.hostAddress);
  SetDlgItemTextA(page, IDC_SERIAL_USER, serialSettings.userName);
  SetDlgItemTextA(page, IDC_SERIAL_PASSWORD, serialSettings.password);
  return TRUE;
}

INT_PTR CALLBACK lonPageProcedure(HWND page, UINT message, WPARAM, LPARAM) {
  if (message != WM_INITDIALOG) return FALSE;
  fillPortList(page, IDC_LON_PORT, "LON", 8, lonSettings.lonPortName);
  SetDlgItemTextA(page, IDC_TIMEOUT, lonSettings.timeoutText);
  CheckDlgButton(page, IDC_LON_SILENT, lonSettings.silent != 0 ? BST_CHECKED : BST_UNCHECKED);
  SetDlgItemTextA(page, IDC_LON_HOST, lonSettings.hostAddress);
  SetDlgItemTextA(page, IDC_LON_USER, lonSettings.userName);
  SetDlgItemTextA(page, IDC_LON_PASSWORD, lonSettings.password);
  return TRUE;
}

void collectSerialPage(HWND page) {
  GetDlgItemTextA(page, IDC_COM_PORT, serialSettings.comPortName, 32);
  GetDlgItemTextA(page, IDC_SERIAL_HOST, serialSettings.hostAddress, 64);
  GetDlgItemTextA(page, IDC_SERIAL_USER, serialSettings.userName, 32);
  GetDlgItemTextA(page, IDC_SERIAL_PASSWORD, serialSettings.password, 32);
  serialSettings.silent = IsDlgButtonChecked(page, IDC_SERIAL_SILENT) == BST_CHECKED;
}

void collectLonPage(HWND page) {
  GetDlgItemTextA(page, IDC_LON_PORT, lonSettings.lonPortName, 32);
  GetDlgItemTextA(page, IDC_TIMEOUT, lonSettings.timeoutText, 32);
  GetDlgItemTextA(page, IDC_LON_HOST, lonSettings.hostAddress, 64);
  GetDlgItemTextA(page, IDC_LON_USER, lonSettings.userName, 32);
  GetDlgItemTextA(page, IDC_LON_PASSWORD, lonSettings.password, 32);
  lonSettings.silent = IsDlgButtonChecked(page, IDC_LON_SILENT) == BST_CHECKED;
}

HWND createPage(int tab) {
  if (tab == -1) return nullptr;
  if (tab == applet.serialTab) {
    return CreateDialogParamA(applet.instance, MAKEINTRESOURCEA(IDD_SERIAL_PAGE), applet.tabControl,
                              serialPageProcedure, 0);
  }
  if (tab == applet.lonTab) {
    return CreateDialogParamA(applet.instance, MAKEINTRESOURCEA(IDD_LON_PAGE), applet.tabControl, lonPageProcedure, 0);
  }
  return nullptr;
}
