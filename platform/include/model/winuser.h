// The user-interface subset of the Linux model: resources compiled from a
// deliverable's .rc and embedded in its binary, dialog boxes built from
// their templates, the controls the product's dialogs use, and the messages
// between them. Who answers a dialog is pluggable (model/usermodel.h).
// Included by model/windows.h.
#pragma once

#include "basetypes.h"

typedef struct ModelWindow* HWND;
typedef struct ModelModule* HMODULE;
typedef HMODULE HINSTANCE;
typedef struct ModelResource* HRSRC;
typedef struct ModelFont* HFONT;
typedef void* HGDIOBJ;
typedef HANDLE HMENU;
typedef INT_PTR(CALLBACK* FARPROC)();
typedef void* HGLOBAL;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT, *LPRECT;

typedef struct tagNMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
} NMHDR, *LPNMHDR;

#define MAKEINTRESOURCEA(i) ((LPSTR)(ULONG_PTR)(WORD)(i))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_DIALOG MAKEINTRESOURCEA(5)
#define RT_GROUP_ICON MAKEINTRESOURCEA(14)
#define MAKEWPARAM(low, high) ((WPARAM)(DWORD)(((WORD)(low)) | (((DWORD)(WORD)(high)) << 16)))

// Messages.
#define WM_NOTIFY 0x004E
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_CLOSE 0x0010
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111

// Notification codes a control sends with WM_COMMAND.
#define BN_CLICKED 0
#define EN_CHANGE 0x0300
#define CBN_SELCHANGE 1

// Buttons.
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_CLICK 0x00F5
#define BST_UNCHECKED 0
#define BST_CHECKED 1

// Drop-down lists.
#define CB_ERR (-1)
#define CB_ADDSTRING 0x0143
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_GETLBTEXT 0x0148
#define CB_GETLBTEXTLEN 0x0149
#define CB_RESETCONTENT 0x014B
#define CB_SETCURSEL 0x014E

// Window and control styles the dialogs use.
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_VSCROLL 0x00200000L
#define WS_SYSMENU 0x00080000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define BS_PUSHBUTTON 0x0L
#define BS_DEFPUSHBUTTON 0x1L
#define BS_CHECKBOX 0x2L
#define BS_AUTOCHECKBOX 0x3L
#define BS_GROUPBOX 0x7L
#define BS_TYPEMASK 0xFL
#define ES_PASSWORD 0x0020L
#define ES_AUTOHSCROLL 0x0080L
#define CBS_DROPDOWNLIST 0x0003L

#define WS_EX_CONTROLPARENT 0x00010000L

// The common controls' tab control.
#define WC_TABCONTROLA "SysTabControl32"
#define TCIF_TEXT 0x0001
#define TCM_FIRST 0x1300
#define TCM_GETITEMCOUNT (TCM_FIRST + 4)
#define TCM_INSERTITEMA (TCM_FIRST + 7)
#define TCM_GETCURSEL (TCM_FIRST + 11)
#define TCM_SETCURSEL (TCM_FIRST + 12)
#define TCN_FIRST (0U - 550U)
#define TCN_SELCHANGE (TCN_FIRST - 1)
#define TCN_SELCHANGING (TCN_FIRST - 2)
typedef struct tagTCITEMA {
  UINT mask;
  DWORD dwState;
  DWORD dwStateMask;
  LPSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
} TCITEMA, *LPTCITEMA;
#define TCITEM TCITEMA
#define TCM_INSERTITEM TCM_INSERTITEMA

// The control panel's applet messages.
#define CPL_INIT 1
#define CPL_GETCOUNT 2
#define CPL_INQUIRE 3
#define CPL_SELECT 4
#define CPL_DBLCLK 5
#define CPL_STOP 6
#define CPL_EXIT 7
#define CPL_NEWINQUIRE 8
typedef struct tagCPLINFO {
  int idIcon;
  int idName;
  int idInfo;
  LONG_PTR lData;
} CPLINFO, *LPCPLINFO;
typedef LONG(CALLBACK* APPLET_PROC)(HWND, UINT, LPARAM, LPARAM);

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1

#define HWND_TOP ((HWND)0)
#define HWND_TOPMOST ((HWND)(LONG_PTR)-1)
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_SHOWWINDOW 0x0040

// Resources.
MODEL_API HMODULE GetModuleHandleA(LPCSTR name);
MODEL_API HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
MODEL_API HGLOBAL LoadResource(HMODULE module, HRSRC resource);
MODEL_API void* LockResource(HGLOBAL data);
MODEL_API DWORD SizeofResource(HMODULE module, HRSRC resource);
MODEL_API int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);

// Libraries (shared libraries of the program's own: the applet).
MODEL_API HMODULE LoadLibraryA(LPCSTR name);
MODEL_API FARPROC GetProcAddress(HMODULE module, LPCSTR name);
MODEL_API BOOL FreeLibrary(HMODULE module);

// Fonts and the common controls; the model draws no pixels, so these only
// hand out and take back handles.
MODEL_API void InitCommonControls();
MODEL_API HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                            DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                            DWORD quality, DWORD pitchAndFamily, LPCSTR face);
MODEL_API BOOL DeleteObject(HGDIOBJ object);

// Dialogs and controls.
MODEL_API INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC procedure,
                                  LPARAM parameter);
MODEL_API BOOL EndDialog(HWND dialog, INT_PTR result);
// A modeless child dialog (a page): created, sent WM_INITDIALOG, and shown
// with the dialog it belongs to until DestroyWindow.
MODEL_API HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC procedure,
                                  LPARAM parameter);
MODEL_API BOOL DestroyWindow(HWND window);
// Only the tab control ("SysTabControl32") is modelled.
MODEL_API HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                               int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter);
MODEL_API BOOL IsWindow(HWND window);
MODEL_API HWND GetDlgItem(HWND dialog, int id);
MODEL_API int GetDlgCtrlID(HWND control);
MODEL_API UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size);
MODEL_API BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
MODEL_API UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
MODEL_API BOOL CheckDlgButton(HWND dialog, int id, UINT check);
MODEL_API UINT IsDlgButtonChecked(HWND dialog, int id);
MODEL_API LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
MODEL_API LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
MODEL_API HWND GetDesktopWindow();
MODEL_API BOOL GetClientRect(HWND window, LPRECT rect);
MODEL_API BOOL GetWindowRect(HWND window, LPRECT rect);
MODEL_API BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
MODEL_API int GetWindowTextA(HWND window, LPSTR text, int size);
MODEL_API BOOL SetWindowTextA(HWND window, LPCSTR text);
MODEL_API HWND GetParent(HWND window);
// The modal dialogs a thread has up (its top-level windows); a posted
// message reaches a dialog on its own thread, between two of its answerer's
// steps (model/usermodel.h: deliverPostedMessages).
typedef BOOL(CALLBACK* WNDENUMPROC)(HWND, LPARAM);
MODEL_API BOOL EnumThreadWindows(DWORD thread, WNDENUMPROC proc, LPARAM parameter);
MODEL_API BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

#define DialogBoxParam DialogBoxParamA
#define GetDlgItemText GetDlgItemTextA
#define SetDlgItemText SetDlgItemTextA
#define SendMessage SendMessageA
#define PostMessage PostMessageA
#define SendDlgItemMessage SendDlgItemMessageA
#define FindResource FindResourceA
#define GetModuleHandle GetModuleHandleA
#define LoadString LoadStringA
#define GetWindowText GetWindowTextA
#define CreateDialogParam CreateDialogParamA
#define CreateWindowEx CreateWindowExA
#define CreateFont CreateFontA
#define LoadLibrary LoadLibraryA
#define WC_TABCONTROL WC_TABCONTROLA
#define SetWindowText SetWindowTextA
