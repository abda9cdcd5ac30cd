/*
 * Builds the account node table afresh on each call from environment overrides and built-in
 * addresses, and looks nodes up in it by base URL or id. address takes an environment value only
 * when ValidNodeAddress accepts it with loopback http allowed, and otherwise falls back to the
 * built-in address.
 */
#include "account/nodes.hpp"

#include <cstdlib>

#include "account/urls.hpp"
#include "util/strings.hpp"

#ifndef QUORRIN_BUILTIN_PRIMARY_URL
#define QUORRIN_BUILTIN_PRIMARY_URL "https://account.quorrin.invalid"
#endif
#ifndef QUORRIN_BUILTIN_BACKUP_URL
#define QUORRIN_BUILTIN_BACKUP_URL "https://backup.account.quorrin.invalid"
#endif

namespace quorrin::account {

namespace {

std::string address(const char* env, const char* builtin) {
  if (const char* v = std::getenv(env); v != nullptr) {
    std::string url = TrimBaseURL(v);
    if (ValidNodeAddress(url, true)) return url;
  }
  // The built-in address is trimmed but not validated.
  return TrimBaseURL(builtin);
}

AccountNode node(std::string id, std::string name, std::string base, bool primary) {
  AccountNode n;
  n.id = std::move(id);
  n.name = std::move(name);
  // The chat URL is derived before `base` is moved into baseUrl.
  n.chatBaseUrl = base + "/v1";
  n.officialUrl = base;
  n.baseUrl = std::move(base);
  n.primary = primary;
  return n;
}

}  // namespace

std::vector<AccountNode> AccountNodes() {
  return {
      node("primary", "主节点", address("QUORRIN_ACCOUNT_PRIMARY_URL", QUORRIN_BUILTIN_PRIMARY_URL), true),
      node("backup", "备用节点", address("QUORRIN_ACCOUNT_BACKUP_URL", QUORRIN_BUILTIN_BACKUP_URL), false),
  };
}

// The front node is always the primary, as AccountNodes lists it first.
std::string DefaultAccountBaseURL() { return AccountNodes().front().baseUrl; }

std::optional<AccountNode> NodeForBaseURL(std::string_view url) {
  std::string want = TrimBaseURL(url);
  for (auto& n : AccountNodes()) {
    // Compared without letter case, after the same trimming as the table's addresses.
    if (iequals(n.baseUrl, want)) return n;
  }
  return std::nullopt;
}

std::optional<AccountNode> NodeByID(std::string_view id) {
  for (auto& n : AccountNodes()) {
    if (n.id == id) return n;
  }
  return std::nullopt;
}

bool ValidNodeAddress(std::string_view url, bool allow_loopback_http) {
  auto u = ParseWebURL(url);
  if (!u) return false;
  // https is accepted whatever the host; plain http needs both the flag and a loopback host.
  if (u->scheme == "https") return true;
  return allow_loopback_http && u->scheme == "http" && IsLoopbackHost(u->host);
}

}  // namespace quorrin::account
