// Exact-string replacement shared by edit and multi_edit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tools/args.hpp"
#include "util/error.hpp"

namespace quorrin::tools {
class Policy;
class Observations;
class ChangeLog;
}  // namespace quorrin::tools

namespace quorrin::tools::files {

// One replacement: edit's arguments, and one entry of multi_edit's list.
struct EditSpec {
  std::string file_path;
  std::string old_string;
  std::string new_string;
  bool replace_all = false;
};
QUORRIN_ARGS(EditSpec, file_path, old_string, new_string, replace_all)

// Non-overlapping occurrences, counted from the left.
size_t count_occurrences(std::string_view text, std::string_view needle);
// Replaces the first occurrence, or every non-overlapping one.
std::string replace_occurrences(std::string_view text, std::string_view from, std::string_view to, bool all);

// Applies one file's edits in order, all or nothing, and writes the file.
Result<std::string> applyEditsToFile(Policy& policy, Observations& obs, ChangeLog* log, const std::string& file_path,
                                     const std::vector<EditSpec>& edits);

}  // namespace quorrin::tools::files
