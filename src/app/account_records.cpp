/*
 * Turns the account panel's records into JSON objects, one key per field. The account library's
 * converters are nested in for users, tokens, nodes and the bonus. WelcomeBonusResultToJson embeds
 * a whole AccountSnapshotToJson object.
 */
#include "app/account_records.hpp"

namespace quorrin::app {

Json AccountSnapshotToJson(const AccountSnapshot& s) {
  Json j = Json::object();
  j["baseURL"] = s.baseURL;
  j["chatBaseURL"] = s.chatBaseURL;
  j["loggedIn"] = s.loggedIn;
  // With no user, the "user" key is left out rather than written as null.
  if (s.user) j["user"] = account::AccountUserToJson(*s.user);
  Json tokens = Json::array();
  // Tokens keep their order, and an empty list still gives an empty array.
  for (const auto& t : s.tokens) tokens.push_back(account::ApiTokenToJson(t));
  j["tokens"] = std::move(tokens);
  j["activeTokenId"] = s.activeTokenId;
  j["models"] = s.models;
  j["status"] = s.status;
  Json nodes = Json::array();
  for (const auto& n : s.nodes) nodes.push_back(account::AccountNodeToJson(n));
  j["nodes"] = std::move(nodes);
  j["activeNodeId"] = s.activeNodeId;
  j["officialUrl"] = s.officialUrl;
  j["configured"] = s.configured;
  return j;
}

Json TopUpConfigToJson(const TopUpConfig& c) {
  Json j = Json::object();
  j["amounts"] = c.amounts;
  j["minTopUp"] = c.minTopUp;
  Json methods = Json::array();
  for (const auto& m : c.methods) {
    Json mj = Json::object();
    mj["name"] = m.name;
    mj["type"] = m.type;
    mj["icon"] = m.icon;
    mj["minTopUp"] = m.minTopUp;
    mj["manual"] = m.manual;
    methods.push_back(std::move(mj));
  }
  j["methods"] = std::move(methods);
  j["onlineEnabled"] = c.onlineEnabled;
  j["node"] = c.node;
  j["nodeId"] = c.nodeId;
  // error is always written, even when it is empty.
  j["error"] = c.error;
  return j;
}

Json WelcomeBonusResultToJson(const WelcomeBonusResult& r) {
  Json j = Json::object();
  j["snapshot"] = AccountSnapshotToJson(r.snapshot);
  j["bonus"] = account::WelcomeBonusToJson(r.bonus);
  j["error"] = r.error;
  return j;
}

}  // namespace quorrin::app
