#include "net/exchange.hpp"

#include <cctype>

#include "util/http_status.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"

namespace quorrin::net {

namespace {

bool hasLineBreak(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

Status CheckRequest(const Request& req) {
  if (req.method.empty() || hasLineBreak(req.method) || req.method.find(' ') != std::string::npos) {
    return fail("http request: invalid method " + quote(req.method));
  }
  if (hasLineBreak(req.url)) return fail("http request: invalid URL " + quote(req.url));
  for (const auto& [k, v] : req.headers) {
    if (k.empty() || hasLineBreak(k) || k.find(':') != std::string::npos || hasLineBreak(v)) {
      return fail("http request: invalid header " + quote(k));
    }
  }
  for (const auto& c : req.cookies) {
    constexpr std::string_view kCookieBreak = "; \t\r\n";
    if (c.name.empty() || c.name.find_first_of(kCookieBreak) != std::string::npos ||
        c.name.find('=') != std::string::npos || c.value.find_first_of(kCookieBreak) != std::string::npos ||
        c.value.find('\0') != std::string::npos) {
      return fail("http request: invalid cookie " + quote(c.name));
    }
  }
  return {};
}

std::string MethodWord(const std::string& method) {
  std::string w;
  for (std::size_t i = 0; i < method.size(); ++i) {
    auto c = static_cast<unsigned char>(method[i]);
    w += static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return w;
}

void ParseHead(std::string_view raw, ResponseHead& head) {
  head.status = 0;
  head.status_text.clear();
  head.headers.clear();
  head.cookies.clear();
  bool first = true;
  while (!raw.empty()) {
    size_t nl = raw.find('\n');
    std::string_view line = raw.substr(0, nl);
    raw = nl == std::string_view::npos ? std::string_view() : raw.substr(nl + 1);
    line = trimBlanks(line);
    if (first) {
      first = false;
      auto sp = line.find(' ');
      if (sp == std::string_view::npos) continue;
      std::string_view rest = line.substr(sp + 1);
      int code = 0;
      size_t i = 0;
      while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') code = code * 10 + (rest[i++] - '0');
      if (i == 0) continue;
      std::string_view reason = trimBlanks(rest.substr(i));
      head.status = code;
      head.status_text = std::to_string(code);
      std::string_view text = reason.empty() ? http_status_text(code) : reason;
      if (!text.empty()) {
        head.status_text += ' ';
        head.status_text += text;
      }
      continue;
    }
    auto colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    std::string value(trimBlanks(line.substr(colon + 1)));
    if (iequals(name, "Set-Cookie")) {
      if (auto c = ParseSetCookie(value)) head.cookies.push_back(std::move(*c));
    }
    head.headers.emplace_back(std::move(name), std::move(value));
  }
}

}  // namespace quorrin::net
