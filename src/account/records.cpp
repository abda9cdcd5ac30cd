#include "account/records.hpp"

#include "account/fields.hpp"

namespace quorrin::account {

bool ApiToken::Usable(SystemTime now) const {
  if (status != 1) return false;
  if (expired_time == -1) return true;
  int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return secs < expired_time;
}

Json AccountUserToJson(const AccountUser& u) {
  Json j = Json::object();
  j["id"] = u.id;
  j["username"] = u.username;
  j["display_name"] = u.display_name;
  j["email"] = u.email;
  j["role"] = u.role;
  j["status"] = u.status;
  j["group"] = u.group;
  j["quota"] = u.quota;
  j["used_quota"] = u.used_quota;
  j["request_count"] = u.request_count;
  j["aff_code"] = u.aff_code;
  j["aff_count"] = u.aff_count;
  return j;
}

Json ApiTokenToJson(const ApiToken& t) {
  Json j = Json::object();
  j["id"] = t.id;
  j["name"] = t.name;
  j["key"] = t.key;
  j["status"] = t.status;
  j["group"] = t.group;
  j["expired_time"] = t.expired_time;
  j["remain_quota"] = t.remain_quota;
  j["unlimited_quota"] = t.unlimited_quota;
  j["used_quota"] = t.used_quota;
  j["accessed_time"] = t.accessed_time;
  j["created_time"] = t.created_time;
  return j;
}

Json WelcomeBonusToJson(const WelcomeBonus& b) {
  Json j = Json::object();
  j["claimed"] = b.claimed;
  j["claimed_at"] = b.claimed_at;
  j["expires_at"] = b.expires_at;
  j["expired"] = b.expired;
  j["quota"] = b.quota;
  j["balance"] = b.balance;
  j["validity_seconds"] = b.validity_seconds;
  return j;
}

Json TopUpOrderToJson(const TopUpOrder& o) {
  Json j = Json::object();
  j["trade_no"] = o.trade_no;
  j["amount"] = o.amount;
  j["money"] = o.money;
  j["pay_url"] = o.pay_url;
  if (!o.params.empty()) {
    Json p = Json::object();
    for (const auto& [k, v] : o.params) p[k] = v;
    j["params"] = std::move(p);
  }
  j["status"] = o.status;
  return j;
}

Status DecodeAccountUser(const Json& j, AccountUser& out) {
  return Fields(j)
      .integer("id", out.id)
      .str("username", out.username)
      .str("display_name", out.display_name)
      .str("email", out.email)
      .integer("role", out.role)
      .integer("status", out.status)
      .str("group", out.group)
      .integer("quota", out.quota)
      .integer("used_quota", out.used_quota)
      .integer("request_count", out.request_count)
      .str("aff_code", out.aff_code)
      .integer("aff_count", out.aff_count)
      .status();
}

Status DecodeApiToken(const Json& j, ApiToken& out) {
  return Fields(j)
      .integer("id", out.id)
      .str("name", out.name)
      .str("key", out.key)
      .integer("status", out.status)
      .str("group", out.group)
      .integer("expired_time", out.expired_time)
      .integer("remain_quota", out.remain_quota)
      .boolean("unlimited_quota", out.unlimited_quota)
      .integer("used_quota", out.used_quota)
      .integer("accessed_time", out.accessed_time)
      .integer("created_time", out.created_time)
      .status();
}

Status DecodeWelcomeBonus(const Json& j, WelcomeBonus& out) {
  return Fields(j)
      .boolean("claimed", out.claimed)
      .integer("claimed_at", out.claimed_at)
      .integer("expires_at", out.expires_at)
      .boolean("expired", out.expired)
      .integer("quota", out.quota)
      .integer("balance", out.balance)
      .integer("validity_seconds", out.validity_seconds)
      .status();
}

std::string MaskKey(const std::string& key) {
  if (key.size() <= 8) return std::string(key.size(), '*');
  return key.substr(0, 4) + std::string(key.size() - 8, '*') + key.substr(key.size() - 4);
}

}  // namespace quorrin::account
