// A process-wide configuration folder so that agents created by tests never
// touch the user's real tasks.json or memory.json.
#pragma once

#include <cstdlib>
#include <string>

#include "support/temp_dir.hpp"

namespace quorrin::test {

// Points XDG_CONFIG_HOME at a scratch folder for the whole test binary. Set
// once, before any test starts a thread.
inline const std::string& ScratchConfigHome() {
  static const std::string dir = [] {
    static TempDir d;
    ::setenv("XDG_CONFIG_HOME", d.path().c_str(), 1);
    return d.path();
  }();
  return dir;
}

}  // namespace quorrin::test
