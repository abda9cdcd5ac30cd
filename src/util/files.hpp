// Whole-file reads and atomic whole-file writes.
#pragma once

#include <optional>
#include <string>

#include "util/error.hpp"

namespace quorrin {

// Reads a whole regular file. Errors read "open <path>: <reason>" or
// "read <path>: <reason>", as the system's I/O errors do. The file is opened
// without blocking and its type checked on the open descriptor, so a FIFO or
// a device (a link to /dev/zero, say) is refused with "not a regular file"
// instead of blocking or reading without end, even when it replaced a regular
// file after the caller looked.
Result<std::string> read_file(const std::string& path);

struct AtomicWriteOptions {
  // Mode for a new file; an existing file keeps its own mode bits.
  unsigned new_file_mode = 0644;
  // When set, the file gets exactly this mode, new or not.
  std::optional<unsigned> force_mode;
  bool fsync = true;
};

// Writes `data` to a temporary file in the same directory, flushes it and
// renames it over `path`, so readers see either the old or the new bytes.
// A symbolic link at `path` is written through, as a direct overwrite would:
// its target (see resolve_links; also one that does not exist yet) gets the
// bytes and the link stays. The temporary file (".<name>.tmp<hex>") is removed on any failure, and by
// remove_unfinished_writes() when the program ends during the write. One left
// by a process that was killed outright is removed by the next write of the
// same file: a live writer holds a lock on its temporary file, so only
// abandoned ones go.
Status write_file_atomic(const std::string& path, std::string_view data, const AtomicWriteOptions& opts = {});

// For the way out of the program (a signal, a window closing, exit()):
// removes the temporary file of every atomic write still under way in this
// process, and makes atomic writes started afterwards fail. Thread-safe;
// later calls do nothing.
void remove_unfinished_writes() noexcept;

// Test hook: when set, called with the step name ("write", "rename") before
// that step runs; a returned error makes the step fail as if the system had.
using AtomicWriteFault = std::optional<Error> (*)(const char* step);
void set_atomic_write_fault_for_test(AtomicWriteFault hook);

// What an absolute path names once it is created: every symbolic link along
// it followed, a last link whose target does not exist yet (a dangling link)
// included, so a new file written there lands where the link points. Parts
// that do not exist are kept as written. A loop of links ends the resolution
// where it stands.
std::string resolve_links(const std::string& abs_path);

// Creates a directory and its parents with `mode` (existing ones are kept).
Status make_dirs(const std::string& path, unsigned mode = 0755);

// A new directory only this user can enter (mode 0700), named `prefix`
// followed by random characters, in the system's temporary folder ($TMPDIR,
// else /tmp). Returns its absolute path.
Result<std::string> make_private_temp_dir(const std::string& prefix);

}  // namespace quorrin
