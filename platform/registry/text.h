// The registry store's file format: the text regedit exports. Reads both
// "REGEDIT4" and "Windows Registry Editor Version 5.00" files, in UTF-8 (or
// the ANSI bytes of REGEDIT4) or in UTF-16LE with its byte-order mark;
// writes REGEDIT4.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tree.h"

namespace model {
namespace registry {

// A line that could not be read (numbered from 1) and why.
struct LineProblem {
  size_t line;
  std::string reason;
};

// Adds what the file's bytes hold to tree. false when they are no registry
// file at all (no known first line): then nothing is added. Otherwise every
// line that cannot be read is skipped, listed in problems, and costs nothing
// else (the values under a key line that cannot be read are skipped with it).
bool parseStore(const std::string& bytes, Tree* tree, std::vector<LineProblem>* problems);

// The REGEDIT4 text of the tree; parseStore reads it back to the same tree.
std::string serializeStore(const Tree& tree);

}  // namespace registry
}  // namespace model
