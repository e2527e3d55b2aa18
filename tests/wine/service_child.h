// A tunnel program run by a Wine test as a child in console mode, with a
// console of its own (the key that stops it is pressed there) and its output
// collected.
#pragma once

#include <stdio.h>
#include <string.h>

#include <string>

#include "win32api.h"

// The service program's console, read on a thread of its own.
struct Child {
  PROCESS_INFORMATION process;
  HANDLE input;   // our end of its standard input
  HANDLE output;  // our end of its standard output
  HANDLE collector;  // the thread that reads it
  std::string text;
};

inline DWORD WINAPI collect(LPVOID parameter) {
  Child* child = (Child*)parameter;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(child->output, buffer, sizeof buffer, &n, NULL) && n > 0) child->text.append(buffer, n);
  return 0;
}

inline bool startService(Child* child, const char* program) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(NULL, path, sizeof path);
  char* slash = strrchr(path, '\\');
  if (length == 0 || slash == NULL) return false;
  strcpy(slash + 1, program);
  char commandLine[MAX_PATH + 32];
  snprintf(commandLine, sizeof commandLine, "\"%s\" /console", path);

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite;
  if (!CreatePipe(&inRead, &inWrite, &inherit, 0) || !CreatePipe(&outRead, &outWrite, &inherit, 0)) return false;
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = outWrite;
  // A console of its own: console mode reads its key from the console.
  BOOL started = CreateProcessA(NULL, commandLine, NULL, NULL, TRUE, CREATE_NEW_CONSOLE, NULL, NULL, &startup,
                                &child->process);
  CloseHandle(inRead);
  CloseHandle(outWrite);
  child->input = inWrite;
  child->output = outRead;
  if (!started) return false;
  child->collector = CreateThread(NULL, 0, collect, child, 0, NULL);
  return true;
}

// Waits for the child to end (ending it if it does not within the bound),
// shows what it said (a crash's backtrace included) and returns its exit
// code, or -1 if it had to be ended.
inline int finishService(Child* child, const char* program, DWORD ms) {
  bool ended = WaitForSingleObject(child->process.hProcess, ms) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(child->process.hProcess, 1);
  WaitForSingleObject(child->collector, 5000);  // the last of its output
  DWORD code = 1;
  GetExitCodeProcess(child->process.hProcess, &code);
  printf("--- %s said:\n%s\n---\n", program, child->text.c_str());
  return ended ? (int)code : -1;
}

// Waits until the service has created its open event.
inline HANDLE waitForOpenEvent(const char* name) {
  for (int i = 0; i < 400; ++i) {
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name);
    if (event != NULL) return event;
    Sleep(25);
  }
  return NULL;
}

// Presses a key in the child's console, as a user at it would.
inline bool pressKey(const Child& child) {
  FreeConsole();
  if (!AttachConsole(child.process.dwProcessId)) return false;
  HANDLE input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                             OPEN_EXISTING, 0, NULL);
  INPUT_RECORD records[2];
  memset(records, 0, sizeof records);
  for (int i = 0; i < 2; ++i) {
    records[i].EventType = KEY_EVENT;
    records[i].Event.KeyEvent.bKeyDown = i == 0;
    records[i].Event.KeyEvent.wRepeatCount = 1;
    records[i].Event.KeyEvent.wVirtualKeyCode = 'Q';
    records[i].Event.KeyEvent.uChar.AsciiChar = 'q';
  }
  DWORD n = 0;
  BOOL written = input != INVALID_HANDLE_VALUE && WriteConsoleInputA(input, records, 2, &n);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  FreeConsole();
  return written && n == 2;
}

