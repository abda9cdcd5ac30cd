// A gzip-compressed tar archive read through zlib alone: ustar heads, pax
// extended heads (path) and GNU long names, the forms the code host's
// branch archives use. It serves where the archive library is not at hand
// (Windows); the data is inflated as it is read, never whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "skills/tar_reader.hpp"
#include "util/error.hpp"

namespace quorrin::skills {

class GzipTar {
 public:
  // `data` must outlive the reader. Fails when zlib cannot start.
  static Result<std::unique_ptr<GzipTar>> Open(std::string_view data);
  ~GzipTar();
  GzipTar(const GzipTar&) = delete;
  GzipTar& operator=(const GzipTar&) = delete;

  // The next entry's head (skipping what is left of the current entry), or
  // none at the end of the archive. A damaged or cut archive is an error.
  Result<std::optional<TarReader::Entry>> Next();
  // Up to `n` bytes of the current entry's data; 0 at its end.
  Result<std::size_t> Read(char* buf, std::size_t n);

 private:
  struct Inflater;
  explicit GzipTar(std::unique_ptr<Inflater> z);
  Status readExact(char* out, std::size_t n);
  Status skip(uint64_t n);
  Result<std::string> readText(uint64_t size);

  std::unique_ptr<Inflater> z_;
  uint64_t left_ = 0;     // data bytes of the current entry not yet read
  uint64_t padding_ = 0;  // bytes after them up to the next 512-byte block
  bool ended_ = false;
};

}  // namespace quorrin::skills
