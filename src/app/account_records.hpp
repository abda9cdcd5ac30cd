// The account panel's records: what the account and top-up operations
// return to the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "account/nodes.hpp"
#include "account/records.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace quorrin::app {

struct AccountSnapshot {
  std::string baseURL;  // the client's, or the default node's when logged out
  std::string chatBaseURL;
  bool loggedIn = false;
  std::optional<account::AccountUser> user;  // omitted when none
  std::vector<account::ApiToken> tokens;     // keys masked
  int64_t activeTokenId = 0;
  std::vector<std::string> models;
  std::string status;  // the operation's one-line result, often empty
  std::vector<account::AccountNode> nodes;
  std::string activeNodeId;
  std::string officialUrl;
  bool configured = false;  // an agent exists
};
QUORRIN_RECORD(AccountSnapshot, baseURL, chatBaseURL, loggedIn, user, tokens, activeTokenId, models, status, nodes,
               activeNodeId, officialUrl, configured)

struct TopUpMethodInfo {
  std::string name;
  std::string type;
  std::string icon;
  double minTopUp = 0;
  bool manual = false;
};
QUORRIN_RECORD(TopUpMethodInfo, name, type, icon, minTopUp, manual)

struct TopUpConfig {
  std::vector<double> amounts;
  double minTopUp = 1;
  std::vector<TopUpMethodInfo> methods;
  bool onlineEnabled = false;
  std::string node;    // the chosen node's name
  std::string nodeId;  // its id
  std::string error;   // empty when usable
};
QUORRIN_RECORD(TopUpConfig, amounts, minTopUp, methods, onlineEnabled, node, nodeId, error)

struct WelcomeBonusResult {
  AccountSnapshot snapshot;
  account::WelcomeBonus bonus;
  std::string error;  // empty on success
};
QUORRIN_RECORD(WelcomeBonusResult, snapshot, bonus, error)

}  // namespace quorrin::app
