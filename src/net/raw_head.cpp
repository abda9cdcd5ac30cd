/*
 * Parses a raw response head line by line. The first line goes to ReadStatusLine. Each later line
 * with a colon becomes a name/value pair, kept in order. ParseCookies runs once, after all headers
 * are in.
 */
#include "net/raw_head.hpp"

#include "net/exchange.hpp"

namespace quorrin::net {

namespace {

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

void ReadRawHead(std::string_view raw, ResponseHead* head) {
  head->status = 0;
  head->status_text.clear();
  head->headers.clear();
  head->cookies.clear();
  bool first = true;
  while (!raw.empty()) {
    size_t nl = raw.find('\n');
    std::string_view line = trimBlanks(raw.substr(0, nl));
    // Without a newline the rest is the last line, and emptying raw ends the loop.
    raw = nl == std::string_view::npos ? std::string_view() : raw.substr(nl + 1);
    if (first) {
      first = false;
      ReadStatusLine(line, head);
      continue;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    head->headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimBlanks(line.substr(colon + 1))));
  }
  ParseCookies(head);
}

}  // namespace quorrin::net
