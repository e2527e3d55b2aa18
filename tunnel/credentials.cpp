// The logon prompt: the stored credentials, confirmed or changed by the user
// in the logon dialog unless the settings say not to ask; what the user
// confirms is stored back in the tunnel key. The LON build offers its
// connection list first.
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
char dialogHost[256];
char dialogUser[32];
char dialogPassword[32];
#if TUNNEL_LON
int dialogStationIndex = 0;
#endif

const int takenBack = 32;

void copyText(char* to, size_t size, const char* from) {
  size_t n = strnlen(from, size - 1);
  memcpy(to, from, n);
  to[n] = '\0';
}

void showStationIndexes(HWND dialog) {
#if TUNNEL_LON
  SendDlgItemMessageA(dialog, IDC_BROX_ID, CB_RESETCONTENT, 0, 0);
  for (int i = 0; i <= 3; ++i) {
    char text[8];
    snprintf(text, sizeof text, "%d", i);
    SendDlgItemMessageA(dialog, IDC_BROX_ID, CB_ADDSTRING, 0, (LPARAM)text);
  }
  // A number outside 0 to 3 selects nothing.
  SendDlgItemMessageA(dialog, IDC_BROX_ID, CB_SETCURSEL, (WPARAM)(LONG_PTR)dialogStationIndex, 0);
#else
  (void)dialog;
#endif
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
#if TUNNEL_LON
        dialogStationIndex = (int)GetDlgItemInt(dialog, IDC_BROX_ID, nullptr, FALSE);  // nothing chosen: 0
#endif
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

// Shows the logon dialog on the caller's values; on OK they are replaced by
// what the user confirmed. false when the user cancelled.
bool askLogon(char* host, char* user, char* password) {
  copyText(dialogHost, sizeof dialogHost, host);
  copyText(dialogUser, sizeof dialogUser, user);
  copyText(dialogPassword, sizeof dialogPassword, password);
  if (DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_LOGON), nullptr, logonProcedure, 0) == -1) {
    return false;
  }
  copyText(host, 256, dialogHost);
  copyText(user, 32, dialogUser);
  copyText(password, 32, dialogPassword);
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

#if TUNNEL_LON
int getCredentials(char* host, char* user, char* password, int* stationIndex, int force) {
  if (readConnectionList(host, user, password, stationIndex)) return 1;
  int silent = 0;
  readTunnelSettings(host, 256, user, 32, password, 32, stationIndex, &silent);
  if (!force && (silent || dontAskAgain)) return 1;
  dialogStationIndex = *stationIndex;
  if (!askLogon(host, user, password)) return 0;
  *stationIndex = dialogStationIndex;
  writeTunnelSettings(host, (int)strlen(host), user, (int)strlen(user), password, (int)strlen(password), *stationIndex);
  return 1;
}
#else
int getCredentials(char* host, char* user, char* password, int* silent) {
  readTunnelSettings(host, 256, user, 32, password, 32, silent);
  if (*silent || dontAskAgain) return 1;
  if (!askLogon(host, user, password)) return 0;
  writeTunnelSettings(host, (int)strlen(host), user, (int)strlen(user), password, (int)strlen(password));
  return 1;
}
#endif
