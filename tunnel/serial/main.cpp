// dormestsample: the serial tunnel service.
#include "edition.h"
#include "program.h"

int main(int argc, char** argv) {
  if (!startEdition(&argc, argv)) return 2;
  const char* const drivers[] = {"dormest"};
  return runProgram(drivers, 1, tunnelProgram, argc, argv);
}
