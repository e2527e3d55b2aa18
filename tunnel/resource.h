// Ids of the tunnel programs' dialogs and controls, shared by their resource
// scripts and the code that runs the dialogs.
#pragma once

// The program's icon: the lowest id, so that Explorer shows it.
#define IDI_PROGRAM 1

#define IDD_LOGON 101
#define IDD_SELECT 103

#define IDC_HOST 1000
#define IDC_USER 1001
#define IDC_PASSWORD 1002
#define IDC_DONT_ASK 1003
#define IDC_BROX_ID 1004
#define IDC_CONNECTION 1008
