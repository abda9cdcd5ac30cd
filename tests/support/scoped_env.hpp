// Sets (or unsets) an environment variable for the life of the object and
// puts the old value back afterwards.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace quorrin::test {

// Sets the variable, or unsets it for nullopt (platform_only_<system>.cpp).
void SetEnv(const std::string& name, const std::optional<std::string>& value);

// The variable the configuration folder lies under ("<value>/MirelkoVovazide"):
// APPDATA on Windows, XDG_CONFIG_HOME elsewhere.
const char* ConfigRootVariable();

class ScopedEnv {
 public:
  // nullopt unsets the variable.
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    SetEnv(name_, value);
  }
  ~ScopedEnv() { SetEnv(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace quorrin::test
