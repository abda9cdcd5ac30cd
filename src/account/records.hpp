// The account service's records, as its answers carry them, and their
// JSON forms for the page (the same keys the service uses). Each is a
// QUORRIN_RECORD: ReadRecord reads one strictly (absent members stay zero,
// members of another type fail with a text naming the member) and to_json
// writes it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "util/json.hpp"
#include "util/record.hpp"
#include "util/time.hpp"

namespace quorrin::account {

struct AccountUser {
  int64_t id = 0;
  std::string username;
  std::string display_name;
  std::string email;
  int64_t role = 0;
  int64_t status = 0;
  std::string group;
  int64_t quota = 0;  // the service's own credit units
  int64_t used_quota = 0;
  int64_t request_count = 0;
  std::string aff_code;
  int64_t aff_count = 0;
};
QUORRIN_RECORD(AccountUser, id, username, display_name, email, role, status, group, quota, used_quota, request_count,
               aff_code, aff_count)

// One API key of the account.
struct ApiToken {
  int64_t id = 0;
  std::string name;
  std::string key;
  int64_t status = 0;         // 1 = enabled
  std::string group;
  int64_t expired_time = 0;   // Unix seconds; -1 = never
  int64_t remain_quota = 0;
  bool unlimited_quota = false;
  int64_t used_quota = 0;
  int64_t accessed_time = 0;
  int64_t created_time = 0;

  // Enabled and not expired at `now`.
  bool Usable(SystemTime now) const;
};
QUORRIN_RECORD(ApiToken, id, name, key, status, group, expired_time, remain_quota, unlimited_quota, used_quota,
               accessed_time, created_time)

// The one-time welcome bonus.
struct WelcomeBonus {
  bool claimed = false;
  int64_t claimed_at = 0;  // Unix seconds
  int64_t expires_at = 0;
  bool expired = false;
  int64_t quota = 0;  // credit units
  int64_t balance = 0;
  int64_t validity_seconds = 0;
};
QUORRIN_RECORD(WelcomeBonus, claimed, claimed_at, expires_at, expired, quota, balance, validity_seconds)

// One payment method offered for top-ups.
struct TopUpMethod {
  std::string name;
  std::string type;
  std::string icon;
  std::string min_topup;  // as the service wrote it, or the overall minimum
  bool manual = false;    // not a gateway handled online
};

struct TopUpInfo {
  std::vector<double> amount_options;
  double min_topup = 1;  // at least 1
  std::vector<TopUpMethod> pay_methods;
  bool online_enabled = false;
  bool redemption_enabled = false;
  bool compliance_confirmed = false;
};

struct TopUpOrder {
  std::string trade_no;
  double amount = 0;  // the credit asked for
  double money = 0;   // the price the gateway charges; 0 when not reported
  std::string pay_url;
  std::map<std::string, std::string> params;  // gateway parameters; omitted when empty
  std::string status;  // "pending", "success", "expired" or "failed"
};
QUORRIN_RECORD(TopUpOrder, trade_no, amount, money, pay_url, QUORRIN_OMIT_EMPTY(params), status)

// `key` with all but its first 4 and last 4 characters replaced by "*", so
// a key can be recognised without being shown (a key of 8 characters or
// fewer is masked whole).
std::string MaskKey(const std::string& key);

}  // namespace quorrin::account
