/*
 * Normalises base URLs, splits http and https addresses into a WebURL and builds the errors for
 * invalid URLs and failed exchanges.
 */
#include "net/endpoint.hpp"

#include <fmt/format.h>

#include "net/http.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"

namespace quorrin::net {

std::string TrimBaseURL(std::string_view url) {
  std::string_view v = trim_view(url);
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  return std::string(v);
}

std::optional<WebURL> ParseWebURL(std::string_view url) {
  for (unsigned char c : url) {
    // Blanks anywhere in the address are rejected, not trimmed.
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  WebURL u;
  u.scheme = to_lower(url.substr(0, colon));
  if (u.scheme != "http" && u.scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(colon + 3);
  std::size_t end = rest.find_first_of("/?#");
  u.authority = std::string(rest.substr(0, end));
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);

  std::string_view host = u.authority;
  // The last "@" ends any user part, so "u@[::1]:8080" leaves "[::1]:8080". A bracketed host keeps
  // its brackets and may be followed only by a port.
  if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && after.front() != ':') return std::nullopt;
    host = host.substr(0, close + 1);
  } else if (auto port = host.find(':'); port != std::string_view::npos) {
    host = host.substr(0, port);
  }
  if (host.empty() || host == "[]") return std::nullopt;
  u.host = std::string(host);

  // The fragment is cut off before the query, so a "?" after "#" stays in the fragment. An empty
  // "?" or "#" still sets its part to an empty string, which String writes back.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  u.path = std::string(rest);
  return u;
}

std::string WebURL::String() const {
  std::string out = scheme + "://" + authority + path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Status CheckRequestURL(std::string_view url) {
  if (ParseWebURL(url)) return {};
  return fail(Error::wrap("build request", Error("invalid URL " + quote(url))));
}

Error ExchangeError(std::string_view target, const Error& err) {
  // A payload with a non-zero status means the answer's head had arrived.
  if (const auto* f = err.find<net::ExchangeFailure>(); f != nullptr && f->status != 0) {
    return Error::wrap("read response", err);
  }
  return Error::wrap(fmt::format("connect to {} failed", target), err);
}

}  // namespace quorrin::net
