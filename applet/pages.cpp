// The tunnels' pages: filled from the settings when they open, collected back
// into them, each by its tunnel's field table.
#include <stdio.h>

#include "applet.h"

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

// A page's procedure: its tunnel comes with WM_INITDIALOG.
INT_PTR CALLBACK pageProcedure(HWND page, UINT message, WPARAM, LPARAM lParam) {
  if (message != WM_INITDIALOG) return FALSE;
  const Tunnel& tunnel = *reinterpret_cast<const Tunnel*>(lParam);
  for (int i = 0; i < tunnel.fieldCount; ++i) {
    const Field& field = tunnel.fields[i];
    int size = 0;
    const char* text = fieldText(tunnel, field, &size);
    switch (field.setting) {
      case Setting::portName:
        fillPortList(page, field.control, tunnel.portPrefix, tunnel.portCount, text);
        break;
      case Setting::silentMode:
        CheckDlgButton(page, field.control, tunnel.settings->silent != 0 ? BST_CHECKED : BST_UNCHECKED);
        break;
      default:
        SetDlgItemTextA(page, field.control, text);
        break;
    }
  }
  return TRUE;
}

}  // namespace

const Tunnel* tunnelAtTab(int tab) {
  for (int i = 0; i < tunnelCount; ++i) {
    if (tab != -1 && applet.tab[i] == tab) return tunnels[i];
  }
  return nullptr;
}

void collectPage(const Tunnel& tunnel, HWND page) {
  for (int i = 0; i < tunnel.fieldCount; ++i) {
    const Field& field = tunnel.fields[i];
    int size = 0;
    char* text = fieldText(tunnel, field, &size);
    if (field.setting == Setting::silentMode) {
      tunnel.settings->silent = IsDlgButtonChecked(page, field.control) == BST_CHECKED;
    } else {
      GetDlgItemTextA(page, field.control, text, size);
    }
  }
}

HWND createPage(int tab) {
  const Tunnel* tunnel = tunnelAtTab(tab);
  if (tunnel == nullptr) return nullptr;
  return CreateDialogParamA(applet.instance, MAKEINTRESOURCEA(tunnel->pageTemplate), applet.tabControl, pageProcedure,
                            (LPARAM)tunnel);
}
