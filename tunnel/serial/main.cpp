// dormestsample: the serial tunnel service.
#include "program.h"

int main(int argc, char** argv) {
  const char* const drivers[] = {"dormest"};
  return runProgram(drivers, 1, tunnelProgram, argc, argv);
}
