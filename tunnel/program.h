// The program: console mode with "/console", otherwise a service under the
// service control manager.
#pragma once

#include "tunnel.h"

// The program's entry; always 0.
int tunnelProgram(int argc, char** argv);

int consoleMain(int argc, char** argv);
void WINAPI serviceMain(DWORD argc, LPSTR* argv);
void WINAPI serviceCtrlHandler(DWORD control);
BOOL reportStatus(DWORD state, DWORD exitCode, DWORD waitHint);
