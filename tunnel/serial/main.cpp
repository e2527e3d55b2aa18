// dormestsample: the serial tunnel service.
#include "contract.h"
#include "edition.h"
#include "program.h"

int main(int argc, char** argv) {
  if (!startEdition(&argc, argv)) return 2;
  const char* const drivers[] = {contract::serial.serviceKey};
  return runProgram(drivers, 1, tunnelProgram, argc, argv);
}
