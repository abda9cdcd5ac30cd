// On Windows the archive is read with zlib and our own tar reading.
#include "skills/gzip_tar.hpp"
#include "skills/tar_reader.hpp"

namespace quorrin::skills {

struct TarReader::State {
  std::unique_ptr<GzipTar> tar;
};

TarReader::TarReader(std::unique_ptr<State> state) : s_(std::move(state)) {}
TarReader::~TarReader() = default;

Result<std::unique_ptr<TarReader>> TarReader::Open(std::string_view data) {
  auto s = std::make_unique<State>();
  TRY_ASSIGN(s->tar, GzipTar::Open(data));
  return std::unique_ptr<TarReader>(new TarReader(std::move(s)));
}

Result<std::optional<TarReader::Entry>> TarReader::Next() { return s_->tar->Next(); }

Result<std::size_t> TarReader::Read(char* buf, std::size_t n) { return s_->tar->Read(buf, n); }

}  // namespace quorrin::skills
