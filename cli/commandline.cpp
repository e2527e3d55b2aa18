#include "commandline.h"

#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <string.h>

#include <vector>

namespace commandline {

namespace {

enum : int { helpId = 1000, versionId = 1001, firstOptionId = 2000 };

}  // namespace

const char* version() { return QUENMAR_VERSION; }

const char* programName() { return program_invocation_short_name; }

int usageError(const char* what) {
  fprintf(stderr, "%s: %s (see %s --help)\n", programName(), what, programName());
  return 2;
}

Outcome parse(int* argc, char** argv, const Option* options, size_t count, const char* helpText, TakeOption take,
              void* context) {
  std::vector<option> table;
  for (size_t i = 0; i < count; ++i) {
    table.push_back({options[i].name, options[i].takesValue ? required_argument : no_argument, nullptr,
                     firstOptionId + (int)i});
  }
  table.push_back({"help", no_argument, nullptr, helpId});
  table.push_back({"version", no_argument, nullptr, versionId});
  table.push_back({nullptr, 0, nullptr, 0});

  // Our own messages, one line each; a leading ':' tells a missing value
  // apart from an unknown option.
  opterr = 0;
  optind = 0;  // a fresh scan, also when a test parses twice in one process
  for (;;) {
    int index = -1;
    int id = getopt_long(*argc, argv, ":h", table.data(), &index);
    if (id == -1) break;
    const char* given = argv[optind - 1];
    if (id == 'h' || id == helpId) {
      fputs(helpText, stdout);
      return Outcome::Ended;
    }
    if (id == versionId) {
      printf("%s %s\n", programName(), version());
      return Outcome::Ended;
    }
    if (id == ':') {
      usageError((std::string(given) + " needs a value").c_str());
      return Outcome::UsageError;
    }
    if (id == '?' && optopt >= firstOptionId) {
      usageError((std::string("--") + options[optopt - firstOptionId].name + " takes no value").c_str());
      return Outcome::UsageError;
    }
    if (id == '?') {
      std::string what = optopt != 0 && strncmp(given, "--", 2) != 0 ? std::string("-") + (char)optopt : given;
      usageError(("unknown option " + what).c_str());
      return Outcome::UsageError;
    }
    const Option& o = options[id - firstOptionId];
    std::string problem;
    if (o.takesValue && optarg[0] == '\0') {
      usageError((std::string("--") + o.name + " needs a value").c_str());
      return Outcome::UsageError;
    }
    if (!take(context, id - firstOptionId, o.takesValue ? optarg : nullptr, &problem)) {
      usageError(problem.c_str());
      return Outcome::UsageError;
    }
  }
  // getopt_long has moved the other arguments behind the options.
  int kept = 1;
  for (int i = optind; i < *argc; ++i) argv[kept++] = argv[i];
  argv[kept] = nullptr;
  *argc = kept;
  return Outcome::Run;
}

}  // namespace commandline
