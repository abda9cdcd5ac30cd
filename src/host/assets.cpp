#include "host/assets.hpp"

#include <string>

namespace quorrin::host {

namespace generated {
// Defined by the generated page_assets.cpp.
extern const Asset kPageAssets[];
extern const size_t kPageAssetCount;
}  // namespace generated

std::span<const Asset> Assets() { return {generated::kPageAssets, generated::kPageAssetCount}; }

const Asset* FindAsset(std::string_view request_path) {
  auto q = request_path.find_first_of("?#");
  if (q != std::string_view::npos) request_path = request_path.substr(0, q);
  if (request_path.empty() || request_path == "/") request_path = "/index.html";
  for (const Asset& a : Assets())
    if (a.path == request_path) return &a;
  return nullptr;
}

std::string ContentSecurityPolicy(std::string_view origin) {
  std::string o(origin);
  // Inline style attributes stay allowed: they cannot run code, and
  // components set them for positions computed at run time. The only frame
  // is the top-up dialog's payment page: https, or a relay on this machine.
  return "default-src " + o + "; script-src " + o + "; style-src " + o + " 'unsafe-inline'; img-src " + o +
         " data: blob:; font-src " + o + " data:; connect-src " + o +
         "; frame-src https: http://127.0.0.1:* http://localhost:*; object-src 'none'; base-uri 'none'; " +
         "form-action 'none'; frame-ancestors 'none'";
}

}  // namespace quorrin::host
