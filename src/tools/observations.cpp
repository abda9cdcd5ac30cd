#include "tools/observations.hpp"

#include <mutex>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "util/quote.hpp"

namespace quorrin::tools {

std::string hashBytes(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0xF]);
  }
  return out;
}

void Observations::record(const std::string& path, std::string_view bytes) {
  std::string h = hashBytes(bytes);  // hashed outside the lock
  std::unique_lock lock(mu_);
  hashes_[path] = std::move(h);
}

std::optional<std::string> Observations::get(const std::string& path) const {
  std::shared_lock lock(mu_);
  auto it = hashes_.find(path);
  if (it == hashes_.end()) return std::nullopt;
  return it->second;
}

Status check_read_before_write(const Observations& obs, const std::string& abs_path, std::string_view given_path,
                               std::string_view current, std::string_view verb) {
  auto seen = obs.get(abs_path);
  if (!seen)
    return fail(fmt::format("cannot {} {}: file has not been read \u2014 read the file, then retry", verb,
                            quote(given_path)));
  if (*seen != hashBytes(current))
    return fail(fmt::format("cannot {} {}: the file changed since it was read \u2014 re-read the file, then retry",
                            verb, quote(given_path)));
  return {};
}

}  // namespace quorrin::tools
