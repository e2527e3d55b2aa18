// Ids of the applet's resources and controls, shared by its resource script
// and its code.
#pragma once

#define IDI_APPLET 103
#define IDS_DESCRIPTION 1
#define IDS_NAME 2
#define IDD_SERIAL_PAGE 104
#define IDD_LON_PAGE 105
#define IDD_MAIN 106

// The serial page.
#define IDC_COM_PORT_LABEL 1004
#define IDC_COM_PORT 1000
#define IDC_SERIAL_SILENT 1005
#define IDC_SERIAL_HOST 1006
#define IDC_SERIAL_USER 1007
#define IDC_SERIAL_PASSWORD 1008

// The LON page.
#define IDC_LON_PORT 1003
#define IDC_TIMEOUT 1002
#define IDC_LON_SILENT 1009
#define IDC_LON_HOST 1010
#define IDC_LON_USER 1011
#define IDC_LON_PASSWORD 1012
