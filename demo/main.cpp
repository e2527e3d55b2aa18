// quenmar-demo: a PC in one process. It loads the serial driver as the
// system would, runs dormestsample in console mode, and runs a serial
// application beside it that sends lines through the virtual COM port to the
// station named in the tunnel key.
//
// Usage: quenmar-demo PORT LINE...   (PORT as "\\.\COM5")
#include <stdio.h>
#include <unistd.h>

#include <thread>

#include "application.h"
#include "program.h"
#include "win32api.h"

namespace {

int demoResult = 1;

// Waits until the tunnel has created its open event, and a little more for
// it to hand it to the driver.
void waitForTheTunnel() {
  for (int i = 0; i < 200; ++i) {
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, "DormestOpen");
    if (event != nullptr) {
      CloseHandle(event);
      break;
    }
    Sleep(25);
  }
  Sleep(200);
}

int pc(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: quenmar-demo PORT LINE...\n");
    return 2;
  }
  // Console mode ends on a key press; the application presses it when done.
  int keys[2];
  if (pipe(keys) != 0 || dup2(keys[0], STDIN_FILENO) < 0) return 1;
  std::thread application([&] {
    waitForTheTunnel();
    demoResult = runSerialApplication(argv[1], argc - 2, argv + 2);
    Sleep(500);  // time for the tunnel to end the connection the close ended
    if (write(keys[1], "q", 1) != 1) demoResult = 1;
  });
  char name[] = "dormestsample";
  char console[] = "/console";
  char* tunnelArgs[] = {name, console, nullptr};
  tunnelProgram(2, tunnelArgs);
  application.join();
  return demoResult;
}

}  // namespace

int main(int argc, char** argv) {
  const char* const drivers[] = {"dormest"};
  return runProgram(drivers, 1, pc, argc, argv);
}
