// Reading a gzip-compressed tar archive held in memory. On Linux the archive
// library is loaded on first use, so only installing a skill maps it (and
// the compression libraries it brings along); on Windows zlib and
// gzip_tar.hpp read it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace quorrin::skills {

class TarReader {
 public:
  ~TarReader();
  TarReader(const TarReader&) = delete;
  TarReader& operator=(const TarReader&) = delete;

  // Opens `data`, which must outlive the reader. Errors carry the reader's
  // words (or "cannot load libarchive.so.13: ...").
  static Result<std::unique_ptr<TarReader>> Open(std::string_view data);

  struct Entry {
    std::string name;      // as stored; empty when the archive gives none
    bool regular = false;  // a regular file that is not a hard link
  };

  // The next entry's head, or none at the end of the archive.
  Result<std::optional<Entry>> Next();

  // Up to `n` bytes of the current entry's data; 0 at its end.
  Result<std::size_t> Read(char* buf, std::size_t n);

 private:
  struct State;
  explicit TarReader(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace quorrin::skills
