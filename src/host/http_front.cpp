#include "host/http_front.hpp"

#include "util/strings.hpp"

namespace quorrin::host {

std::string RequestHead::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

std::vector<std::string_view> RequestHead::all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) out.push_back(v);
  return out;
}

bool RequestHead::has(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return true;
  return false;
}

std::optional<RequestHead> ParseRequestHead(std::string_view head) {
  RequestHead out;
  bool first = true;
  while (!head.empty()) {
    size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    head = nl == std::string_view::npos ? std::string_view() : head.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      size_t a = line.find(' ');
      size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
      if (a == 0 || b == std::string_view::npos || b == a + 1) return std::nullopt;
      out.method = std::string(line.substr(0, a));
      out.target = std::string(line.substr(a + 1, b - a - 1));
      if (!line.substr(b + 1).starts_with("HTTP/")) return std::nullopt;
      continue;
    }
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    out.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_view(line.substr(colon + 1))));
  }
  if (first) return std::nullopt;
  return out;
}

}  // namespace quorrin::host
