/*
 * Checks a request before it is sent, reads a response's status line and cookies, and builds the
 * errors of a failed exchange. Each of those errors carries an ExchangeFailure payload with the
 * reason, status and final URL.
 */
#include "net/exchange.hpp"

#include <cctype>

#include <fmt/format.h>

#include "util/http_status.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"

namespace quorrin::net {

namespace {

bool hasLineBreak(std::string_view s) {
  // The length 3 keeps the NUL in the set; a plain literal would end before it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

std::string MethodWord(const std::string& method) {
  std::string w;
  for (std::size_t i = 0; i < method.size(); ++i) {
    auto c = static_cast<unsigned char>(method[i]);
    // For example, "POST" becomes "Post".
    w += static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return w;
}

Status CheckRequest(const Request& req) {
  // Any part that ends up in the request head is rejected if it could break a line; here the URL
  // is checked only for that.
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
    // Cookie names and values may not hold ";", blanks or line breaks, which would split the
    // Cookie header, and names may not hold "=".
    if (c.name.empty() || c.name.find_first_of(kCookieBreak) != std::string::npos ||
        c.name.find('=') != std::string::npos || c.value.find_first_of(kCookieBreak) != std::string::npos ||
        c.value.find('\0') != std::string::npos) {
      return fail("http request: invalid cookie " + quote(c.name));
    }
  }
  return {};
}

bool ReadStatusLine(std::string_view line, ResponseHead* head) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  auto sp = line.find(' ');
  if (sp == std::string_view::npos) return false;
  std::string_view rest = line.substr(sp + 1);
  int code = 0;
  std::size_t i = 0;
  while (i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9') code = code * 10 + (rest[i++] - '0');
  // A line with no space, or no digit after it, is not a status line.
  if (i == 0) return false;
  std::string_view reason = rest.substr(i);
  while (!reason.empty() && reason.front() == ' ') reason.remove_prefix(1);
  while (!reason.empty() && reason.back() == ' ') reason.remove_suffix(1);
  head->status = code;
  head->status_text = std::to_string(code);
  std::string_view text = reason.empty() ? http_status_text(code) : reason;
  if (!text.empty()) {
    head->status_text += ' ';
    head->status_text += text;
  }
  return true;
}

void ParseCookies(ResponseHead* head) {
  for (const auto& [k, v] : head->headers) {
    if (!iequals(k, "Set-Cookie")) continue;
    // Header names match ignoring case. A Set-Cookie that does not parse is skipped, and parsed
    // ones are appended to any cookies already held.
    if (auto c = ParseSetCookie(v)) head->cookies.push_back(std::move(*c));
  }
}

tl::unexpected<Error> TransportFailure(const Request& req, bool head_sent, const std::string& reason, int status,
                                       const std::string& final_url) {
  // Before the head is sent, the text names the request: the method word, the quoted URL, then the
  // reason. After that, it is the reason alone.
  std::string text = head_sent ? reason : fmt::format("{} {}: {}", MethodWord(req.method), quote(req.url), reason);
  return fail(Error(text).with_payload(ExchangeFailure{reason, status, final_url}));
}

tl::unexpected<Error> ContextFailure(const Error& cause, int status, const std::string& final_url) {
  // The cause's text becomes the message, and the cause stays wrapped inside.
  return fail(Error::wrapped(cause.text(), cause).with_payload(ExchangeFailure{cause.text(), status, final_url}));
}

tl::unexpected<Error> ReaderAborted(int status, const std::string& final_url) {
  return fail(Error("http transport: transfer aborted by the reader")
                  .with_payload(ExchangeFailure{"transfer aborted by the reader", status, final_url}));
}

}  // namespace quorrin::net
