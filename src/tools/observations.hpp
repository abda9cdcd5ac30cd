// What the model has seen of each file: the SHA-256 of the bytes last read
// or written through the file tools. The writing tools refuse to change a
// file the model has not read, or one that changed on disk since.
#pragma once

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace quorrin::tools {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits; an error only
// when the crypto library cannot be loaded.
Result<std::string> hashBytes(std::string_view bytes);

class Observations {
 public:
  // Remembers the bytes seen for an absolute path, replacing any earlier
  // entry (or dropping it when the bytes cannot be hashed).
  void record(const std::string& path, std::string_view bytes);
  // The hash last recorded for the path.
  std::optional<std::string> get(const std::string& path) const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::string> hashes_;
};

// The read-before-write check, run after the file's current bytes were read.
// `verb` is "modify" for the editing tools and "patch" for apply_patch; the
// messages quote `given_path` as the model wrote it.
Status check_read_before_write(const Observations& obs, const std::string& abs_path, std::string_view given_path,
                               std::string_view current, std::string_view verb);

}  // namespace quorrin::tools
