#include "cli/arguments.hpp"

namespace quorrin::cli {

// POSIX arguments are the bytes the caller gave: UTF-8 where the rest is.
std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

}  // namespace quorrin::cli
