/*
 * Derives two views of account records: whether an API key can be used at a given moment, and a
 * masked form of a key for display.
 */
#include "account/records.hpp"

namespace quorrin::account {

bool ApiToken::Usable(SystemTime now) const {
  if (status != 1) return false;
  if (expired_time == -1) return true;
  int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Usable strictly before the expiry second.
  return secs < expired_time;
}

std::string MaskKey(const std::string& key) {
  if (key.size() <= 8) return std::string(key.size(), '*');
  // A 12-character key "abcdefghijkl" becomes "abcd****ijkl".
  return key.substr(0, 4) + std::string(key.size() - 8, '*') + key.substr(key.size() - 4);
}

}  // namespace quorrin::account
