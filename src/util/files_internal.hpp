// What the systems' whole-file writes share (files_posix.cpp,
// files_windows.cpp). Private to util.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace quorrin::detail {

// The test hook's error for a step of an atomic write, if it sets one.
std::optional<Error> atomic_write_fault(const char* step);

// The temporary files of the atomic writes under way. A file is created and
// registered under the lock, so once remove_unfinished_writes() has run no
// new one can appear.
struct UnfinishedWrites {
  std::mutex mu;
  bool closed = false;
  uint64_t next = 1;
  std::map<uint64_t, std::string> paths;
};
UnfinishedWrites& unfinished_writes();

// What one attempt at a temporary name gave.
enum class TempOpen { Opened, NameTaken, Failed };
enum class TempCreated { Yes, Failed, Ending };

// Creates the temporary file of an atomic write of dir/base: up to 16 fresh
// names ".<base>.tmp<hex>" in `dir`, each handed to `open` (which creates
// the file exclusively) until one opens or fails for a reason other than
// the name being taken. The file that opened is entered among the
// unfinished writes, its name in `path` and its entry in `id`. Ending: the
// program is ending (remove_unfinished_writes ran) and `open` was not called.
TempCreated create_temp_file(const std::string& dir, const std::string& base,
                             const std::function<TempOpen(const std::string&)>& open, std::string& path,
                             uint64_t& id);
// Takes a temporary file (its id from create_temp_file) off the unfinished
// writes; 0 does nothing.
void forget_temp_file(uint64_t id);

// Deletes one temporary file on the way out (files_<system>.cpp).
void remove_temp_file(const std::string& path) noexcept;

// ".<base>.tmp" followed by the hex digits of a temporary name.
bool is_temp_name_of(std::string_view name, std::string_view base);

}  // namespace quorrin::detail
