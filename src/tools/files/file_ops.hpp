// Steps the file-changing tools share: reading the current bytes and
// committing a new content (atomic write, observation, change log).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace quorrin::tools {
class Observations;
class ChangeLog;
}  // namespace quorrin::tools

namespace quorrin::tools::files {

// The file's bytes, or nullopt when it does not exist. Other failures are
// the system's error ("open <path>: ..."). Directories and other
// non-regular files (a FIFO would block forever) are errors, not reads.
Result<std::optional<std::string>> read_if_exists(const std::string& abs_path);

// Keeps the original in the change log, writes `content` atomically (a new
// file gets 0644, an existing one keeps its mode; a symbolic link is written
// through, not replaced), then records the observation and the change with
// its preview. A failed write gives "cannot write %q: %w" and records
// nothing but the original.
Status commit_file_change(Observations& obs, ChangeLog* log, const std::string& abs_path, std::string_view given_path,
                          const std::optional<std::string>& old_content, const std::string& content);

}  // namespace quorrin::tools::files
