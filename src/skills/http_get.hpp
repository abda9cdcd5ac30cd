// A bounded HTTP GET for the installer: follows redirects over http and
// https only, stops reading at `max_bytes` (the body then arrives cut),
// and ends early when the context ends.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "util/context.hpp"
#include "util/error.hpp"

namespace quorrin::skills {

struct HttpResponse {
  long status = 0;
  std::string body;
};

Result<HttpResponse> http_get(const ContextPtr& ctx, const std::string& url,
                              const std::vector<std::pair<std::string, std::string>>& headers, size_t max_bytes,
                              std::chrono::seconds timeout);

// Percent-encodes everything but unreserved characters (and "/" when
// `keep_slash`), so names taken from an address cannot change the request.
std::string escape_path(std::string_view s, bool keep_slash);

}  // namespace quorrin::skills
