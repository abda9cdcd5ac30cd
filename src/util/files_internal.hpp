// What the systems' whole-file writes share (files_posix.cpp,
// files_windows.cpp). Private to util.
#pragma once

#include <cstdint>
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

// Deletes one temporary file on the way out (files_<system>.cpp).
void remove_temp_file(const std::string& path) noexcept;

// ".<base>.tmp" followed by the hex digits of a temporary name.
bool is_temp_name_of(std::string_view name, std::string_view base);

}  // namespace quorrin::detail
