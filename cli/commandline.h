// The command line of every Linux program of the project, one convention for
// all (glibc's getopt_long): long options as --name=value or --name value,
// before or after the arguments; --help prints the program's usage on
// standard output and ends with 0; --version prints the project's version
// (the one the Windows binaries carry); anything unknown is one line on
// standard error naming it and pointing at --help, and exit code 2.
#pragma once

#include <stddef.h>

#include <string>

namespace commandline {

// One option a program takes, besides --help and --version.
struct Option {
  const char* name;  // without the dashes
  bool takesValue;
};

// What to do with one option: false, with *problem, for a value it cannot use.
typedef bool (*TakeOption)(void* context, int index, const char* value, std::string* problem);

// What parse found.
enum class Outcome {
  Run,        // go on: argv[1..*argc-1] holds the arguments that are not options
  Ended,      // --help or --version answered: exit 0
  UsageError  // said on standard error: exit 2
};

// Reads argv: each option of options[0..count-1] goes to take (index into
// options; value is null for one without a value), the other arguments are
// moved to argv[1..] in their order and *argc counts them (with argv[0]).
Outcome parse(int* argc, char** argv, const Option* options, size_t count, const char* helpText, TakeOption take,
              void* context);

// "PROGRAM: WHAT (see PROGRAM --help)" on standard error; returns 2.
int usageError(const char* what);

// The exit code for an outcome other than Run.
inline int exitCode(Outcome outcome) { return outcome == Outcome::Ended ? 0 : 2; }

// The project's version, as --version prints it.
const char* version();

// The program's name as the user called it (argv[0] without its folder).
const char* programName();

}  // namespace commandline
