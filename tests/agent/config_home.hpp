// A process-wide configuration folder so that agents created by tests never
// touch the user's real tasks.json or memory.json.
#pragma once

#include <cstdlib>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quorrin::test {

// Points the configuration folder's root (XDG_CONFIG_HOME, or APPDATA on
// Windows) at a scratch folder for the whole test binary. Set once, before
// any test starts a thread.
inline const std::string& ScratchConfigHome() {
  static const std::string dir = [] {
    static TempDir d;
    SetEnv(ConfigRootVariable(), d.path());
    return d.path();
  }();
  return dir;
}

}  // namespace quorrin::test
