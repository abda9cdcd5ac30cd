/*
 * Resolves each connection setting from its flag, then its environment variable, then a default;
 * values that trim to empty count as unset.
 */
#include <cstdlib>

#include "cli/cli.hpp"
#include "util/strings.hpp"

namespace quorrin::cli {

namespace {

// A flag of "  " with the variable unset yields `fallback`; the API key's fallback is empty.
std::string pick(const std::string& flag, const char* env, const char* fallback) {
  std::string v = trim(flag);
  if (!v.empty()) return v;
  if (const char* e = std::getenv(env)) {
    v = trim(e);
    if (!v.empty()) return v;
  }
  return fallback;
}

}  // namespace

Settings ResolveSettings(const std::string& flagBaseURL, const std::string& flagAPIKey, const std::string& flagModel) {
  return Settings{pick(flagBaseURL, "AGENT_BASE_URL", kDefaultBaseURL), pick(flagAPIKey, "AGENT_API_KEY", ""),
                  pick(flagModel, "AGENT_MODEL", kDefaultModel)};
}

}  // namespace quorrin::cli
