// A real temporary directory for a test, removed with its contents when the
// owner goes, and whole-file helpers for arranging and checking its files.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quorrin::test {

class TempDir {
 public:
  // A fresh directory "<prefix>XXXXXX" in the system's temporary folder.
  explicit TempDir(std::string_view prefix = "quorrin-test-") {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      std::string name(prefix);
      for (int i = 0; i < 8; ++i) name += kChars[rd() % (sizeof kChars - 1)];
      std::error_code ec;
      if (std::filesystem::create_directory(base / name, ec)) path_ = (base / name).string();
    }
    if (path_.empty()) ADD_FAILURE() << "cannot create a temporary directory in " << base;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // A path inside the directory ("" gives the directory itself).
  std::string file(std::string_view rel) const { return rel.empty() ? path_ : path_ + "/" + std::string(rel); }
  // Writes a file inside the directory (parents created) and returns its path.
  std::string write(std::string_view rel, std::string_view text) const;

 private:
  std::string path_;
};

// Writes `text` to `path` as is, creating the parent directories.
inline void write_text(const std::string& path, std::string_view text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The whole file, or "" when it cannot be read.
inline std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline std::string TempDir::write(std::string_view rel, std::string_view text) const {
  std::string p = file(rel);
  write_text(p, text);
  return p;
}

}  // namespace quorrin::test
