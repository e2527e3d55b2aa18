// What keeps the program from running, looked for before it starts: the
// settings store, the tunnel key, its port name and the driver's image. The
// program runs its usual course all the same (the console texts stay what
// they are); these lines say the cause and the fix, and the exit code says
// which kind of problem it was.
#pragma once

#include <string>
#include <vector>

struct ConfigurationVerdict {
  int exitCode = 0;                   // 0 nothing found; 5 the driver is missing; 6 not configured
  std::vector<std::string> problems;  // one line each, naming what is missing and how to give it
};

ConfigurationVerdict checkConfiguration();
