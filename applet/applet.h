// QATCONFIG: the control-panel applet that sets up both tunnels. Each
// tunnel is a table of the fields its page edits (tunnels.cpp); the
// settings, the pages, the main dialog and qatconfig's `set` and `show` are
// driven by those tables, so that a tunnel is added by a table, not code.
#pragma once

#include "contract.h"
#include "win32api.h"

// The longest texts the pages take, with their ends (the dialogs' limits).
const int portNameSize = 32;
const int hostAddressSize = 64;
const int userNameSize = 32;
const int passwordSize = 32;
const int timeoutTextSize = 32;

// One tunnel's settings as its page edits them: filled when the main dialog
// opens, written on OK.
struct PageSettings {
  char portName[portNameSize];
  char hostAddress[hostAddressSize];
  char userName[userNameSize];
  char password[passwordSize];  // plain
  DWORD silent;
  char timeoutText[timeoutTextSize];  // a tunnel with a time-out field
  DWORD timeout;
};

// What a field edits, and with it how the value is stored, shown and set.
enum class Setting {
  portName,     // REG_SZ; a drop-down list PREFIX1..PREFIXn
  hostAddress,  // REG_SZ; an edit control
  userName,     // REG_SZ; an edit control
  password,     // REG_SZ, encoded; an edit control showing it plain
  silentMode,   // REG_DWORD 0 or 1; a check box
  timeout,      // REG_DWORD above 0; an edit control, checked before anything is written
};

struct Field {
  Setting setting;
  const char* valueName;  // in the tunnel's key
  int control;            // on the tunnel's page
};

// One tunnel as the applet knows it.
struct Tunnel {
  const char* word;     // qatconfig's name for it: "serial", "lon"
  const char* tabText;  // "Serial", "LON"
  const contract::Flavour& names;
  int pageTemplate;
  const char* portPrefix;  // the port list: PREFIX1..PREFIX<portCount>
  int portCount;
  bool hasLonWorksEntry;   // saving also writes the LonWorks device entry of its port
  const Field* fields;     // in the page's order
  int fieldCount;
  const char* const* shownAlso;  // values qatconfig's `show` lists after the fields
  int shownAlsoCount;
  PageSettings* settings;
};

// The tunnels, in the order of their tabs (tunnels.cpp).
const int tunnelCount = 2;
extern const Tunnel* const tunnels[tunnelCount];

// The main dialog's state; one dialog at a time (it is modal).
struct AppletState {
  HINSTANCE instance;     // the library's own, whose templates the dialogs use
  int tab[tunnelCount];   // each tunnel's tab index, -1 while it has none
  int currentTab;
  HWND page;              // the current page's window, or none
  HWND tabControl;        // or none (no main dialog: qatconfig's set)
};
extern AppletState applet;

// Settings (settings.cpp).
// The tunnel's key, HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\<key>.
void tunnelKeyPath(const Tunnel& tunnel, const char* path[4]);
bool tunnelKeyExists(const Tunnel& tunnel);
void loadSettings(const Tunnel& tunnel);
// Writes every value of the tunnel, and its LonWorks device entry where it
// has one. With an invalid time-out it shows its message on the tunnel's page
// and writes nothing: false.
bool saveSettings(const Tunnel& tunnel);
// The text a field edits in its tunnel's settings, and its size; none for
// the silent-mode flag.
char* fieldText(const Tunnel& tunnel, const Field& field, int* size);
// The number in a port name ("COM12" gives 12); `fallback` without one.
int portNumberOf(const char* name, int fallback);
// Removes spaces (only the character 32) at the start and the end.
void trimSpaces(char* text);

// Pages (pages.cpp).
// The tunnel whose tab has that index, or none.
const Tunnel* tunnelAtTab(int tab);
// The page of a tab index, created in the tab control (none for no tab).
HWND createPage(int tab);
void collectPage(const Tunnel& tunnel, HWND page);

// The main dialog (maindialog.cpp).
INT_PTR CALLBACK mainDialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
