// broxnet: the LON tunnel service.
#include "program.h"

int main(int argc, char** argv) {
  const char* const drivers[] = {"brox"};
  return runProgram(drivers, 1, tunnelProgram, argc, argv);
}
