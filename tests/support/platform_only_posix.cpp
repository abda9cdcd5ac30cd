/*
 * POSIX versions of the platform helpers: never under Wine, FIFOs through mkfifo, the environment
 * through setenv and unsetenv, and XDG_CONFIG_HOME as the configuration root.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include "support/platform_only.hpp"
#include "support/scoped_env.hpp"

namespace quorrin::test {

bool UnderWine() { return false; }

bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0644) == 0; }

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

const char* ConfigRootVariable() { return "XDG_CONFIG_HOME"; }

}  // namespace quorrin::test
