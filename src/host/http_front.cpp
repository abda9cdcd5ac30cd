/*
 * Parses request heads and targets, builds reply heads, and decodes chunked bodies for the HTTP
 * front. ParseRequestHead splits a head into method, target, version and header pairs, keeping
 * order and duplicates. ParseTarget then percent-decodes the path and query into a Request.
 * ResponseHead writes the status line, headers and framing of a Response. ChunkDecoder is a state
 * machine fed whatever bytes arrive: line_ holds a partial framing line and left_ the bytes left
 * in the current chunk, so a chunk boundary may fall anywhere between Feed calls.
 */
#include "host/http_front.hpp"

#include <charconv>

#include <fmt/format.h>

#include "util/strings.hpp"

namespace quorrin::host {

// Linear scan with the first case-insensitive match; a missing header and an empty one both give
// "".
std::string RequestHead::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

// The views point into headers and stay valid only while this RequestHead lives unchanged.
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

// Lines split on "\n" with a trailing "\r" dropped, so bare LF heads are accepted. "GET /
// HTTP/1.1" gives a=3 and b=5: method "GET", target "/". A leading space, a missing second space
// or an empty target is rejected. Everything after the second space is the version.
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
      out.version = std::string(line.substr(b + 1));
      continue;
    }
    // The blank line ends the head; anything after it is ignored.
    if (line.empty()) break;
    size_t colon = line.find(':');
    // The value is trimmed, but the name is kept exactly as sent.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    out.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_view(line.substr(colon + 1))));
  }
  // Empty input has no request line and is rejected.
  if (first) return std::nullopt;
  return out;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" escapes, and "+" as a space where `plus` (a query's form
// encoding); nullopt on a malformed escape.
std::optional<std::string> decode(std::string_view s, bool plus) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Two characters must follow "%". "%4" has size 2 and 0+2>=2, so it is rejected; "%41"
      // passes.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%3F" gives 3*16+15=63, '?'. Decoding runs after the split on '?', so an encoded '?' stays
      // in the path.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(plus && c == '+' ? ' ' : c);
    }
  }
  return out;
}

// Unlisted codes still send their number, with "Unknown" as the reason.
std::string_view reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    default: return "Unknown";
  }
}

}  // namespace

bool Request::has_param(std::string_view name) const {
  for (const auto& [k, v] : params)
    if (k == name) return true;
  return false;
}

std::string Request::param(std::string_view name) const {
  for (const auto& [k, v] : params)
    if (k == name) return v;
  return {};
}

// The path is decoded without '+' handling, so a '+' there stays. The query is split on "&" and
// empty parts are skipped. "/a?x=1+2&y" gives path "/a" and params (x,"1 2"),(y,""), duplicates
// kept in order.
std::optional<Request> ParseTarget(RequestHead head) {
  Request req;
  std::string_view target = head.target;
  if (!target.starts_with('/')) return std::nullopt;
  size_t q = target.find('?');
  auto path = decode(target.substr(0, q), false);
  if (!path) return std::nullopt;
  req.path = std::move(*path);
  if (q != std::string_view::npos) {
    for (const auto& part : split(target.substr(q + 1), "&")) {
      if (part.empty()) continue;
      size_t eq = part.find('=');
      auto k = decode(std::string_view(part).substr(0, eq), true);
      auto v = eq == std::string::npos ? std::optional<std::string>("") : decode(std::string_view(part).substr(eq + 1), true);
      if (!k || !v) return std::nullopt;
      req.params.emplace_back(std::move(*k), std::move(*v));
    }
  }
  // target views head.target, so head is moved only after parsing is done.
  req.head = std::move(head);
  return req;
}

void Response::text(int code, std::string_view text) {
  status = code;
  content_type = "text/plain; charset=utf-8";
  body.assign(text);
  body += '\n';
  // static_body wins over body when set, so it is cleared for this text to be sent.
  static_body.reset();
}

// 204 and 304 get no Content-Type or Content-Length. extra_headers go in raw after res.headers.
// The length is static_body's when set. The Connection line closes the head with the blank line.
std::string ResponseHead(const Response& res, bool keep_alive, std::string_view extra_headers) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", res.status, reason(res.status));
  for (const auto& [k, v] : res.headers) out += fmt::format("{}: {}\r\n", k, v);
  out += extra_headers;
  // A 304 has no body to describe.
  if (res.status != 304 && res.status != 204) {
    size_t length = res.static_body ? res.static_body->size() : res.body.size();
    if (!res.content_type.empty()) out += fmt::format("Content-Type: {}\r\n", res.content_type);
    out += fmt::format("Content-Length: {}\r\n", length);
  }
  out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return out;
}

// A size or trailer line; the framing's own lines are short.
constexpr size_t kMaxChunkLine = 4096;

// Appends up to the next "\n" into line_ and moves used past it. With no newline, it consumes the
// rest and returns false, so the partial line waits in line_ for the next Feed. out views line_
// until it is cleared.
bool ChunkDecoder::line(std::string_view in, size_t& used, std::string_view& out) {
  size_t nl = in.find('\n', used);
  size_t end = nl == std::string_view::npos ? in.size() : nl;
  line_.append(in.substr(used, end - used));
  used = nl == std::string_view::npos ? in.size() : nl + 1;
  if (nl == std::string_view::npos) return false;
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  out = line_;
  return true;
}

// used restarts at 0. On Done, used may stop short of in.size(); the rest belongs to the next
// request.
ChunkDecoder::Step ChunkDecoder::Feed(std::string_view in, size_t& used,
                                      const std::function<bool(std::string_view)>& sink) {
  used = 0;
  while (used < in.size() && state_ != State::Done) {
    if (state_ == State::Data) {
      // With left_ 10 and 4 bytes available, the sink gets 4, left_ becomes 6, and Feed returns
      // More.
      size_t k = static_cast<size_t>(std::min<uint64_t>(left_, in.size() - used));
      if (!sink(in.substr(used, k))) return Step::Stopped;
      used += k;
      left_ -= k;
      if (left_ == 0) state_ = State::DataEnd;
      continue;
    }
    std::string_view l;
    bool complete = line(in, used, l);
    // Checked before the completeness test, so a line that never ends is rejected once more than
    // 4096 bytes are buffered.
    if (line_.size() > kMaxChunkLine) return Step::Malformed;
    if (!complete) break;
    switch (state_) {
      case State::Size: {
        // Extensions after ";" carry nothing we use.
        std::string_view digits = trim_view(l.substr(0, l.find(';')));
        // Hexadecimal: "1a;ext" gives 26. A size of 0 moves on to the trailer.
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), left_, 16);
        if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size()) return Step::Malformed;
        state_ = left_ == 0 ? State::Trailer : State::Data;
        break;
      }
      case State::DataEnd:
        // The CRLF after a chunk's data must be an empty line.
        if (!l.empty()) return Step::Malformed;
        state_ = State::Size;
        break;
      case State::Trailer:
        // Trailer lines are skipped until the blank line.
        if (l.empty()) state_ = State::Done;
        break;
      default:
        break;
    }
    line_.clear();
  }
  return state_ == State::Done ? Step::Done : Step::More;
}

}  // namespace quorrin::host
