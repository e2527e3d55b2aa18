// The tunnel programs' real dialogs under Wine: dormestsample.exe shows its
// logon dialog, broxnet.exe its select dialog (with a connection list) and
// its logon dialog. This program plays the application and the user: it
// opens the port, finds each dialog by its caption, checks what its
// controls show, has a screenshot taken, types and presses OK; then it
// checks the registry and what the station saw.
//   dialogs_wine_test.exe serial COM29 | lon LON3
// The station's address comes in STATION_ADDRESS, the station's log in
// STATION_LOG_WINE, the screenshot directory in SCREENSHOT_DIR_WINE.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "contract.h"
#include "check.h"
#include "gui.h"
#include "screenshot.h"
#include "password.h"
#include "service_child.h"
#include "win32api.h"

namespace {

const char* tunnelKeyPath(bool lon) {
  return lon ? "System\\CurrentControlSet\\Services\\brox" : "System\\CurrentControlSet\\Services\\dormest";
}

void setText(HKEY key, const char* name, const std::string& value) {
  RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)value.c_str(), (DWORD)value.size() + 1);
}

std::string encode(const char* plain) {
  char encoded[128];
  encodePassword(plain, (int)strlen(plain), encoded, sizeof encoded);
  return encoded;
}

std::string storedText(bool lon, const char* name) {
  HKEY key = NULL;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, tunnelKeyPath(lon), 0, KEY_READ, &key) != ERROR_SUCCESS) return "";
  char text[256] = "";
  DWORD length = sizeof text;
  RegQueryValueExA(key, name, NULL, NULL, (BYTE*)text, &length);
  RegCloseKey(key);
  return text;
}

std::string fileText(const char* path) {
  std::string text;
  FILE* f = path != NULL ? fopen(path, "rb") : NULL;
  if (f == NULL) return text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  fclose(f);
  return text;
}

// Opens the port as an application; under Wine the driver cannot signal the
// service's event (tests/wine/README.md), so the open signals it itself.
HANDLE openPort(const char* portPath, HANDLE openEvent) {
  HANDLE port = CreateFileA(portPath, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
  SetEvent(openEvent);
  return port;
}

std::string programDirectory() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(NULL, path, sizeof path);
  std::string p(path, length);
  return p.substr(0, p.rfind('\\') + 1);
}

void serialDialog(const char* address, const char* portPath) {
  HKEY key = NULL;
  DWORD disposition = 0;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, tunnelKeyPath(false), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, &disposition);
  setText(key, "HostAddress", address);
  setText(key, "UserName", "wine");
  setText(key, "Password", encode("wrong"));
  RegDeleteValueA(key, "SilentMode");
  RegCloseKey(key);

  Child child;
  memset(&child.process, 0, sizeof child.process);
  bool started = startService(&child, "dormestsample.exe");
  CHECK(started);
  HANDLE openEvent = started ? waitForOpenEvent(contract::serial.openEvent) : NULL;
  CHECK(openEvent != NULL);
  if (openEvent == NULL) return;
  Sleep(300);
  HANDLE port = openPort(portPath, openEvent);
  CHECK(port != INVALID_HANDLE_VALUE);

  HWND logon = waitForWindow("Quenmar Serial Tunneling Logon");
  CHECK(logon != NULL);
  if (logon != NULL) {
    CHECK_EQ_STR(address, itemText(logon, 1000).c_str());
    CHECK_EQ_STR("wine", itemText(logon, 1001).c_str());
    CHECK_EQ_INT(BST_UNCHECKED, IsDlgButtonChecked(logon, 1003));
    CHECK((GetWindowLongA(logon, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0);
    CHECK_EQ_STR("", labelsThatDoNotFit(logon).c_str());
    screenshot("serial-logon");
    SetDlgItemTextA(logon, 1002, "tunnel");
    press(logon, IDOK);
    CHECK(waitUntilGone(logon));
  }
  // The tunnel is up with what was typed: bytes come back.
  COMMTIMEOUTS timeouts = {MAXDWORD, MAXDWORD, 500, 0, 5000};
  SetCommTimeouts(port, &timeouts);
  DWORD n = 0;
  CHECK(WriteFile(port, "typed", 5, &n, NULL));
  char echo[8] = "";
  DWORD got = 0;
  for (int i = 0; i < 20 && got < 5; ++i) {
    DWORD more = 0;
    if (!ReadFile(port, echo + got, 5 - got, &more, NULL)) break;
    got += more;
  }
  CHECK_EQ_INT(5, got);
  char stored[32] = "";
  std::string encoded = storedText(false, "Password");
  decodePassword(encoded.c_str(), (int)encoded.size(), stored, sizeof stored);
  CHECK_EQ_STR("tunnel", stored);
  CloseHandle(port);
  CloseHandle(openEvent);
  Sleep(300);
  CHECK(pressKey(child));
  CHECK_EQ_INT(0, finishService(&child, "dormestsample.exe", 15000));
}

void lonDialogs(const char* address, const char* portPath) {
  HKEY key = NULL;
  DWORD disposition = 0;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, tunnelKeyPath(true), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, &disposition);
  setText(key, "HostAddress", address);
  setText(key, "UserName", "wine");
  setText(key, "Password", encode("tunnel"));
  DWORD broxId = 2;
  RegSetValueExA(key, "BroxId", 0, REG_DWORD, (const BYTE*)&broxId, sizeof broxId);
  RegDeleteValueA(key, "SilentMode");
  RegCloseKey(key);

  // The connection list, where broxnet.exe finds it: beside the program.
  std::string list = programDirectory() + "broxConfig.txt";
  std::string text = std::string("near,host=") + address + ",user=wine,pass=" + encode("tunnel") + ",id=1\r\n" +
                     "far,host=10.9.9.9:80,user=x,pass=" + encode("y") + ",id=3\r\n";
  FILE* f = fopen(list.c_str(), "wb");
  CHECK(f != NULL);
  if (f != NULL) {
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }

  Child child;
  memset(&child.process, 0, sizeof child.process);
  bool started = startService(&child, "broxnet.exe");
  CHECK(started);
  HANDLE openEvent = started ? waitForOpenEvent(contract::lon.openEvent) : NULL;
  CHECK(openEvent != NULL);
  if (openEvent == NULL) return;
  Sleep(300);

  HANDLE port = openPort(portPath, openEvent);
  CHECK(port != INVALID_HANDLE_VALUE);
  HWND select = waitForWindow("Quenmar Lon Tunnel Select");
  CHECK(select != NULL);
  if (select != NULL) {
    CHECK_EQ_INT(2, SendDlgItemMessageA(select, 1008, CB_GETCOUNT, 0, 0));
    CHECK_EQ_INT(0, SendDlgItemMessageA(select, 1008, CB_GETCURSEL, 0, 0));
    CHECK_EQ_STR("near", itemText(select, 1008).c_str());
    CHECK_EQ_STR("", labelsThatDoNotFit(select).c_str());
    screenshot("lon-select");
    press(select, IDOK);
    CHECK(waitUntilGone(select));
  }
  Sleep(500);
  CloseHandle(port);
  DeleteFileA(list.c_str());
  Sleep(500);

  port = openPort(portPath, openEvent);
  HWND logon = waitForWindow("Quenmar Lon Tunneling Logon");
  CHECK(logon != NULL);
  if (logon != NULL) {
    CHECK_EQ_STR(address, itemText(logon, 1000).c_str());
    CHECK_EQ_STR("wine", itemText(logon, 1001).c_str());
    CHECK_EQ_INT(4, SendDlgItemMessageA(logon, 1004, CB_GETCOUNT, 0, 0));
    CHECK_EQ_INT(2, SendDlgItemMessageA(logon, 1004, CB_GETCURSEL, 0, 0));
    CHECK_EQ_STR("", labelsThatDoNotFit(logon).c_str());
    screenshot("lon-logon");
    press(logon, IDOK);
    CHECK(waitUntilGone(logon));
  }
  Sleep(500);
  if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
  CloseHandle(openEvent);
  Sleep(300);
  CHECK(pressKey(child));
  CHECK_EQ_INT(0, finishService(&child, "broxnet.exe", 15000));
}

}  // namespace

int main(int argc, char** argv) {
  const char* address = getenv("STATION_ADDRESS");
  CHECK(argc == 3 && address != NULL);
  if (argc != 3 || address == NULL) return checkResult("dialogs_wine_test");
  bool lon = strcmp(argv[1], "lon") == 0;
  char portPath[64];
  snprintf(portPath, sizeof portPath, "\\\\.\\%s", argv[2]);
  if (lon) {
    lonDialogs(address, portPath);
  } else {
    serialDialog(address, portPath);
  }
  // What the station saw: the tunnel paths the dialogs' answers chose.
  Sleep(500);
  std::string log = fileText(getenv("STATION_LOG_WINE"));
  printf("--- the station saw:\n%s---\n", log.c_str());
  if (lon) {
    CHECK(log.find("GET /broxcomm1/brox -> 200") != std::string::npos);
    CHECK(log.find("GET /broxcomm2/brox -> 200") != std::string::npos);
  } else {
    CHECK(log.find("GET /dormestcomm0/dormest -> 200") != std::string::npos);
  }
  return checkResult(lon ? "dialogs_wine_test lon" : "dialogs_wine_test serial");
}
