// The account service's two nodes. Their base addresses are deployment
// configuration: built in at configure time (CMake cache variables
// QUORRIN_ACCOUNT_PRIMARY_URL / QUORRIN_ACCOUNT_BACKUP_URL, https only) and
// overridable at run time by the environment variables of the same names,
// where http:// is also accepted for a loopback host (a relay on this
// machine, as tests and self-hosted relays use). An override that is not
// such an address is ignored and the built-in address stays.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/record.hpp"

namespace quorrin::account {

struct AccountNode {
  std::string id;
  std::string name;
  std::string baseUrl;
  std::string chatBaseUrl;  // baseUrl + "/v1"
  std::string officialUrl;  // the service's web console
  bool primary = false;
};
QUORRIN_RECORD(AccountNode, id, name, baseUrl, chatBaseUrl, officialUrl, primary)

// The table, in order: "primary" then "backup". Reads the environment on
// every call, so a test can point it at its own relay.
std::vector<AccountNode> AccountNodes();

// The primary node's base address: what an empty base URL stands for.
std::string DefaultAccountBaseURL();

// The first node whose baseUrl equals `url` (blanks and trailing "/"
// dropped, letter case ignored).
std::optional<AccountNode> NodeForBaseURL(std::string_view url);
// The node with exactly this id.
std::optional<AccountNode> NodeByID(std::string_view id);

// Whether `url` may be a node's base address: https://host, or http:// with
// a loopback host (localhost, 127.0.0.0/8, [::1]) when `allow_loopback_http`.
bool ValidNodeAddress(std::string_view url, bool allow_loopback_http);

}  // namespace quorrin::account
