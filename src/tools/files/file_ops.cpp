/*
 * Holds the two steps the file-changing tools share. read_if_exists sorts a path into present
 * bytes, absent, or an error. commit_file_change keeps the original in the change log, writes the
 * new bytes, records the observation, and logs a FileChange with its diff preview. Callers read
 * first, run their checks on the returned content, and then pass that same optional back as
 * old_content.
 */
#include "tools/files/file_ops.hpp"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>

#include <fmt/format.h>

#include "tools/change_log.hpp"
#include "tools/files/diff.hpp"
#include "tools/observations.hpp"
#include "util/files.hpp"
#include "util/quote.hpp"

namespace quorrin::tools::files {

// ENOENT from stat is the only failure turned into an empty optional. Any other stat error, a
// directory, or a non-regular file becomes an error, so read_file is only reached for regular
// files.
Result<std::optional<std::string>> read_if_exists(const std::string& abs_path) {
  struct stat st{};
  if (::stat(abs_path.c_str(), &st) != 0) {
    int e = errno;
    if (e == ENOENT) return std::optional<std::string>();
    return fail(fmt::format("stat {}: {}", abs_path, std::strerror(e)));
  }
  if (S_ISDIR(st.st_mode)) return fail(fmt::format("read {}: {}", abs_path, std::strerror(EISDIR)));
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("read {}: not a regular file", abs_path));
  TRY_ASSIGN(std::string bytes, read_file(abs_path));
  return std::optional<std::string>(std::move(bytes));
}

namespace {
// An atomic rename would replace a symbolic link by a regular file; write
// to what the link points at instead, as a direct overwrite would.
std::string write_target(const std::string& abs_path) {
  struct stat st{};
  // When lstat fails or the path is not a link, the path is written as given.
  if (::lstat(abs_path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return abs_path;
  char* resolved = ::realpath(abs_path.c_str(), nullptr);
  // If the link cannot be resolved, the write falls back to the path itself.
  if (resolved == nullptr) return abs_path;
  std::string out(resolved);
  ::free(resolved);
  return out;
}
}  // namespace

Status commit_file_change(Observations& obs, ChangeLog* log, const std::string& abs_path, std::string_view given_path,
                          const std::optional<std::string>& old_content, const std::string& content) {
  // The original is recorded before the write, so it is kept even when the write fails.
  if (log) log->RecordOriginal(abs_path, old_content);
  if (auto st = write_file_atomic(write_target(abs_path), content); !st)
    return fail(Error::wrap(fmt::format("cannot write {}", quote(given_path)), st.error()));
  obs.record(abs_path, content);
  if (log) {
    // A missing original diffs as empty text, so a new file gets kind created and linesBefore 0.
    const std::string_view old_text = old_content ? std::string_view(*old_content) : std::string_view();
    FileChange change;
    change.path = abs_path;
    change.kind = old_content ? kChangeEdited : kChangeCreated;
    change.preview = diffLines(old_text, content, 3);
    auto [added, removed] = countChanges(change.preview);
    change.added = added;
    change.removed = removed;
    change.linesBefore = lineCount(old_text);
    change.linesAfter = lineCount(content);
    log->Record(change);
  }
  return {};
}

}  // namespace quorrin::tools::files
