// The process's and the user's directories on POSIX systems.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/paths.hpp"

namespace quorrin::paths {

Result<std::string> cwd() {
  // Starts at 4096 bytes and doubles while getcwd reports ERANGE (buffer too small); any other
  // errno ends in an error.
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    if (errno != ERANGE) return fail(std::string("getwd: ") + std::strerror(errno));
    buf.resize(buf.size() * 2);
  }
}

std::string home_dir() {
  // An unset or empty HOME falls through to the password entry for the real user ID, then to "/".
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string config_dir() {
  std::string root;
  // A relative or empty XDG_CONFIG_HOME is ignored, and ~/.config is used instead.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && is_abs(x)) {
    root = x;
  } else {
    root = join(home_dir(), ".config");
  }
  return join(root, "MirelkoVovazide");
}

}  // namespace quorrin::paths
