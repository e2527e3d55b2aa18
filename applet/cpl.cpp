// The control panel's entry to QATCONFIG: one applet item, whose opening
// shows the main dialog.
#include "applet.h"
#include "resource.h"

// Records the library's instance when it loads, so that the main dialog and its pages take their
// templates from this library and not from the program hosting it.
extern "C" DLL_ENTRY BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) applet.instance = instance;
  return TRUE;
}

// Answers one item: CPL_INIT and CPL_GETCOUNT both give 1, and CPL_DBLCLK opens the modal main
// dialog owned by the control panel, returning only after it closes.
extern "C" PLATFORM_EXPORT LONG CALLBACK CPlApplet(HWND controlPanel, UINT message, LPARAM, LPARAM parameter2) {
  switch (message) {
    case CPL_INIT:
      return 1;
    case CPL_GETCOUNT:
      return 1;
    case CPL_INQUIRE: {
      CPLINFO* info = reinterpret_cast<CPLINFO*>(parameter2);
      info->idIcon = IDI_APPLET;
      info->idName = IDS_NAME;
      info->idInfo = IDS_DESCRIPTION;
      info->lData = 0;
      return 1;
    }
    case CPL_DBLCLK:
      DialogBoxParamA(applet.instance, MAKEINTRESOURCEA(IDD_MAIN), controlPanel, mainDialogProcedure, 0);
      return 0;
    default:
      return 0;
  }
}
