// The main dialog: one tab per tunnel found, its page below the tabs, OK
// and Cancel.
#include <string.h>

#include "applet.h"
#include "resource.h"

AppletState applet = {nullptr, {-1, -1}, 0, nullptr, nullptr};

namespace {

HFONT tabFont = nullptr;

void collectShownPage() {
  const Tunnel* shown = tunnelAtTab(applet.currentTab);
  if (applet.page != nullptr && shown != nullptr) collectPage(*shown, applet.page);
}

void insertTab(int index, const char* text) {
  TCITEMA item;
  memset(&item, 0, sizeof item);
  item.mask = TCIF_TEXT;
  item.pszText = const_cast<char*>(text);
  SendMessageA(applet.tabControl, TCM_INSERTITEMA, (WPARAM)index, (LPARAM)&item);
}

void openMainDialog(HWND dialog) {
  // The tunnels are found afresh at each opening: an index left from an
  // earlier one would give a removed tunnel's page to the other's tab.
  int count = 0;
  for (int i = 0; i < tunnelCount; ++i) {
    applet.tab[i] = -1;
    if (!tunnelKeyExists(*tunnels[i])) continue;
    applet.tab[i] = count++;
    loadSettings(*tunnels[i]);
  }
  RECT client;
  GetClientRect(dialog, &client);
  InitCommonControls();
  applet.tabControl = CreateWindowExA(WS_EX_CONTROLPARENT, WC_TABCONTROLA, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0,
                                      client.right, client.bottom - 35, dialog, nullptr, applet.instance, nullptr);
  tabFont = CreateFontA(12, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 32, "MS Sans Serif");
  SendMessageA(applet.tabControl, WM_SETFONT, (WPARAM)tabFont, TRUE);
  for (int i = 0; i < tunnelCount; ++i) {
    if (applet.tab[i] != -1) insertTab(applet.tab[i], tunnels[i]->tabText);
  }
  applet.currentTab = 0;
  applet.page = createPage(applet.currentTab);
  // In the middle of the screen, as the tunnels' own dialogs open, rather
  // than where a dialog without a parent lands (the top-left corner).
  RECT desktop, own;
  GetClientRect(GetDesktopWindow(), &desktop);
  GetWindowRect(dialog, &own);
  int x = ((desktop.right - desktop.left) - (own.right - own.left)) / 2;
  int y = ((desktop.bottom - desktop.top) - (own.bottom - own.top)) / 2;
  SetWindowPos(dialog, HWND_TOP, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void closeMainDialog(HWND dialog) {
  if (applet.page != nullptr) DestroyWindow(applet.page);
  applet.page = nullptr;
  if (tabFont != nullptr) DeleteObject(tabFont);
  tabFont = nullptr;
  EndDialog(dialog, 0);
}

}  // namespace

INT_PTR CALLBACK mainDialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      openMainDialog(dialog);
      return TRUE;
    case WM_NOTIFY: {
      const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header == nullptr || header->code != TCN_SELCHANGE) return FALSE;
      collectShownPage();
      if (applet.page != nullptr) DestroyWindow(applet.page);
      applet.currentTab = (int)SendMessageA(header->hwndFrom, TCM_GETCURSEL, 0, 0);
      applet.page = createPage(applet.currentTab);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        collectShownPage();
        // An invalid value keeps the dialog open; the tunnels before it
        // are written by then.
        for (int i = 0; i < tunnelCount; ++i) {
          if (applet.tab[i] != -1 && !saveSettings(*tunnels[i])) return TRUE;
        }
        closeMainDialog(dialog);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        closeMainDialog(dialog);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}
