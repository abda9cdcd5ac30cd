// A temporary directory removed with its contents when the test ends, and a
// process-wide configuration folder so that agents created by tests never
// touch the user's real tasks.json or memory.json.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace quorrin::test {

class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorrin-agent-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Points XDG_CONFIG_HOME at a scratch folder for the whole test binary. Set
// once, before any test starts a thread.
inline const std::string& ScratchConfigHome() {
  static const std::string dir = [] {
    static ScratchDir d;
    ::setenv("XDG_CONFIG_HOME", d.path().c_str(), 1);
    return d.path();
  }();
  return dir;
}

}  // namespace quorrin::test
