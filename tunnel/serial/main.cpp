// dormestsample: the serial tunnel service.
#include "contract.h"
#include "edition.h"
#include "program.h"

int main(int argc, char** argv) {
  int ended = startEdition(&argc, argv);
  if (ended >= 0) return ended;
  const char* const drivers[] = {contract::serial.serviceKey};
  return endEdition(runProgram(drivers, 1, tunnelProgram, argc, argv));
}
