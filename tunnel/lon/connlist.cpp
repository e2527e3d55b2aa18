// The LON tunnel's connection list and its select dialog.
#include "connlist.h"

#include <stdio.h>
#include <string.h>

#include "connentries.h"
#include "credentials.h"
#include "password.h"
#include "resource.h"
#include "tunnel.h"

namespace {

const char fileName[] = "broxConfig.txt";
const int textSize = 50000;

// The file's text, split in place into entries (a zero byte where each
// separator was), and where each entry starts; unused slots are none.
char text[textSize + 1];
const char* entries[connectionSlots];
int rememberedSelection = 0;
char selectedPassword[32];  // the password box's text when the dialog ended with OK

int entryCount() {
  int n = 0;
  while (n < connectionSlots && entries[n] != nullptr) ++n;
  return n;
}

void showEntryPassword(HWND dialog, int entry) {
  char plain[32];
  connectionPassword(entries[entry], plain);
  SetDlgItemTextA(dialog, IDC_PASSWORD, plain);
}

INT_PTR CALLBACK selectProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      SendDlgItemMessageA(dialog, IDC_CONNECTION, CB_RESETCONTENT, 0, 0);
      int count = entryCount();
      for (int i = 0; i < count; ++i) {
        char name[32];
        connectionName(entries[i], name);
        SendDlgItemMessageA(dialog, IDC_CONNECTION, CB_ADDSTRING, 0, (LPARAM)name);
      }
      // A selection remembered from a longer list starts at the first entry.
      if (rememberedSelection < 0 || rememberedSelection >= count) rememberedSelection = 0;
      SendDlgItemMessageA(dialog, IDC_CONNECTION, CB_SETCURSEL, (WPARAM)rememberedSelection, 0);
      showEntryPassword(dialog, rememberedSelection);
      centreOnDesktop(dialog);
      return TRUE;
    }
    case WM_COMMAND: {
      int selection = (int)SendDlgItemMessageA(dialog, IDC_CONNECTION, CB_GETCURSEL, 0, 0);
      if (LOWORD(wParam) == IDOK) {
        // OK with nothing chosen ends as Cancel does.
        if (selection == CB_ERR || selection >= entryCount()) {
          EndDialog(dialog, -1);
          return TRUE;
        }
        rememberedSelection = selection;
        GetDlgItemTextA(dialog, IDC_PASSWORD, selectedPassword, sizeof selectedPassword);
        char stored[32];
        connectionPassword(entries[selection], stored);
        if (strcmp(stored, selectedPassword) != 0) rewriteConnectionList(selection, selectedPassword);
        EndDialog(dialog, selection);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, -1);
        return TRUE;
      }
      // Another entry chosen: its password replaces whatever was typed.
      if (selection != CB_ERR && selection != rememberedSelection && selection < entryCount()) {
        rememberedSelection = selection;
        showEntryPassword(dialog, selection);
      }
      return FALSE;
    }
    case WM_NOTIFY:
      tunnelPrint("WM_NOTIFY wParam=%d lParm=%d\n", (int)wParam, (int)lParam);
      return FALSE;
    default:
      return FALSE;
  }
}

bool findList(char* path) {
  DWORD n = SearchPathA(nullptr, fileName, nullptr, 128, path, nullptr);
  return n != 0 && n <= 127;
}

}  // namespace

int offerConnectionList(TunnelSettings* choice) {
  memset(text, 0, sizeof text);
  for (const char*& e : entries) e = nullptr;
  char path[128];
  if (!findList(path)) return 0;
  HANDLE file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD length = 0;
  if (file == INVALID_HANDLE_VALUE || !ReadFile(file, text, textSize, &length, nullptr)) {
    tunnelFailure("failed read of broxConfig.txt\n");
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return 0;
  }
  CloseHandle(file);
  splitConnectionEntries(text, (int)length, entries);
  INT_PTR chosen = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_SELECT), nullptr,
                                   selectProcedure, 0);
  if (chosen < 0 || chosen >= entryCount()) return 0;
  const char* entry = entries[chosen];
  connectionField(entry, "host", choice->host, hostCapacity - 1);
  connectionField(entry, "user", choice->user, userCapacity - 1);
  memcpy(choice->password, selectedPassword, sizeof selectedPassword);
  choice->stationIndex = connectionStationIndex(entry);
  return 1;
}

void rewriteConnectionList(int entry, const char* password) {
  static char rewritten[textSize + 1];
  int at = formatConnectionList(entries, entry, password, rewritten, textSize);
  bool fits = at >= 0;
  // The new text goes beside the list and replaces it in one step: a write
  // that fails part way must never cost the list its connections.
  char path[128], temporary[140];
  bool written = false;
  if (fits && findList(path)) {
    snprintf(temporary, sizeof temporary, "%s.new", path);
    HANDLE file = CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD n = 0;
      written = WriteFile(file, rewritten, (DWORD)at, &n, nullptr) && n == (DWORD)at && FlushFileBuffers(file);
      CloseHandle(file);
      written = written && MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
      if (!written) DeleteFileA(temporary);
    }
  }
  if (!written) tunnelFailure("failed write");
}
