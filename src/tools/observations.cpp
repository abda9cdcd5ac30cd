/*
 * Keeps, per absolute path, the SHA-256 of the bytes last recorded, behind a reader-writer lock.
 * check_read_before_write compares a file's current bytes with that record before a writing tool
 * changes the file. record replaces or drops an entry, and get reads one under a shared lock.
 */
#include "tools/observations.hpp"

#include <mutex>

#include <fmt/format.h>

#include "platform/digest.hpp"
#include "util/quote.hpp"

namespace quorrin::tools {

Result<std::string> hashBytes(std::string_view bytes) { return platform::Sha256Hex(bytes); }

void Observations::record(const std::string& path, std::string_view bytes) {
  auto h = hashBytes(bytes);  // hashed outside the lock
  std::unique_lock lock(mu_);
  if (h) {
    hashes_[path] = std::move(*h);
  } else {
    hashes_.erase(path);  // nothing known: a write must read first
  }
}

std::optional<std::string> Observations::get(const std::string& path) const {
  std::shared_lock lock(mu_);
  auto it = hashes_.find(path);
  if (it == hashes_.end()) return std::nullopt;
  return it->second;
}

Status check_read_before_write(const Observations& obs, const std::string& abs_path, std::string_view given_path,
                               std::string_view current, std::string_view verb) {
  // The current bytes are hashed before the lookup, so a hashing failure is reported as such
  // rather than as an unread file.
  auto now = hashBytes(current);
  if (!now) return fail(Error::wrap(fmt::format("cannot {} {}", verb, quote(given_path)), now.error()));
  auto seen = obs.get(abs_path);
  if (!seen)
    return fail(fmt::format("cannot {} {}: file has not been read \u2014 read the file, then retry", verb,
                            quote(given_path)));
  // Any difference between the recorded and the current hash is refused, even one caused by
  // changes made outside the agent.
  if (*seen != *now)
    return fail(fmt::format("cannot {} {}: the file changed since it was read \u2014 re-read the file, then retry",
                            verb, quote(given_path)));
  return {};
}

}  // namespace quorrin::tools
