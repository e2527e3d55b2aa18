// The logon prompt: the stored credentials, confirmed or changed by the user
// in the logon dialog unless the settings say not to ask; what the user
// confirms is stored back in the tunnel key. A flavour's connection list,
// where it has one, is offered first.
#include "credentials.h"

#include <stdio.h>
#include <string.h>

#include "connlist.h"
#include "resource.h"
#include "settings.h"

int dontAskAgain = 0;

namespace {

// The texts the logon dialog edits; each comes back with at most 31
// characters.
char dialogHost[hostCapacity];
char dialogUser[userCapacity];
char dialogPassword[passwordCapacity];
int dialogStationIndex = 0;

const int takenBack = 32;

void copyText(char* to, size_t size, const char* from) {
  size_t n = strnlen(from, size - 1);
  memcpy(to, from, n);
  to[n] = '\0';
}

// The station index's list, where the flavour's logon dialog has one.
void showStationIndexes(HWND dialog) {
  if (!flavour::hasStationIndex) return;
  SendDlgItemMessageA(dialog, IDC_BROX_ID, CB_RESETCONTENT, 0, 0);
  for (int i = 0; i <= 3; ++i) {
    char text[8];
    snprintf(text, sizeof text, "%d", i);
    SendDlgItemMessageA(dialog, IDC_BROX_ID, CB_ADDSTRING, 0, (LPARAM)text);
  }
  // A number outside 0 to 3 selects nothing.
  SendDlgItemMessageA(dialog, IDC_BROX_ID, CB_SETCURSEL, (WPARAM)(LONG_PTR)dialogStationIndex, 0);
}

INT_PTR CALLBACK logonProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SetDlgItemTextA(dialog, IDC_HOST, dialogHost);
      SetDlgItemTextA(dialog, IDC_USER, dialogUser);
      SetDlgItemTextA(dialog, IDC_PASSWORD, dialogPassword);
      showStationIndexes(dialog);
      centreOnDesktop(dialog);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        GetDlgItemTextA(dialog, IDC_HOST, dialogHost, takenBack);
        GetDlgItemTextA(dialog, IDC_USER, dialogUser, takenBack);
        GetDlgItemTextA(dialog, IDC_PASSWORD, dialogPassword, takenBack);
        if (flavour::hasStationIndex) {
          dialogStationIndex = (int)GetDlgItemInt(dialog, IDC_BROX_ID, nullptr, FALSE);  // nothing chosen: 0
        }
        dontAskAgain = IsDlgButtonChecked(dialog, IDC_DONT_ASK) == BST_CHECKED;
        EndDialog(dialog, 0);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, -1);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

// Shows the logon dialog on the settings; on OK they are replaced by what
// the user confirmed. false when the user cancelled.
bool askLogon(TunnelSettings* settings) {
  copyText(dialogHost, sizeof dialogHost, settings->host);
  copyText(dialogUser, sizeof dialogUser, settings->user);
  copyText(dialogPassword, sizeof dialogPassword, settings->password);
  dialogStationIndex = settings->stationIndex;
  if (DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_LOGON), nullptr, logonProcedure, 0) == -1) {
    return false;
  }
  copyText(settings->host, sizeof settings->host, dialogHost);
  copyText(settings->user, sizeof settings->user, dialogUser);
  copyText(settings->password, sizeof settings->password, dialogPassword);
  settings->stationIndex = dialogStationIndex;
  return true;
}

}  // namespace

void centreOnDesktop(HWND dialog) {
  RECT desktop, own;
  GetClientRect(GetDesktopWindow(), &desktop);
  GetClientRect(dialog, &own);
  int x = ((desktop.right - desktop.left) - (own.right - own.left)) / 2;
  int y = ((desktop.bottom - desktop.top) - (own.bottom - own.top)) / 2;
  SetWindowPos(dialog, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE);
}

int getCredentials(TunnelSettings* settings, int retry) {
  if (offerConnectionList(settings)) return 1;
  readTunnelSettings(settings);
  bool ask = !(settings->silent || dontAskAgain) || (retry && flavour::retryAsksEvenWhenSilent);
  if (!ask) return 1;
  if (!askLogon(settings)) return 0;
  writeTunnelSettings(*settings);
  return 1;
}
