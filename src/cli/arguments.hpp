// The program's command-line arguments in UTF-8, as the rest of the program
// speaks. On Windows main's `argv` is in the system's ANSI code page, where
// a Chinese prompt or a path outside it would turn into question marks:
// there the arguments are taken from the UTF-16 command line instead.
#pragma once

#include <string>
#include <vector>

namespace quorrin::cli {

std::vector<std::string> Utf8Arguments(int argc, char** argv);

}  // namespace quorrin::cli
