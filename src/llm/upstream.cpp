/*
 * Turns the text of a failed model request into a short reason and decides whether to send it
 * again. explainUpstream tries a JSON error message first, then an HTML page title, and wraps the
 * original error with an UpstreamReason payload. RetryableUpstream reads that payload and marker
 * words along the cause chain. RetryDelaySeconds reads a Retry-After header, or else a wait named
 * in the body.
 */
#include "llm/upstream.hpp"

#include <array>

#include <re2/re2.h>

#include "util/json.hpp"
#include "util/strings.hpp"

namespace quorrin::llm {

const char* const kBlockPageNote = "（上游渠道返回了拦截页面而不是接口响应，稍后重试通常可恢复）";
const char* const kHTMLPageReason = "上游返回了 HTML 页面而不是接口响应";

namespace {

const RE2& jsonErrorPattern() {
  // Captures the message of an "error" object when no closing brace comes before its "message"
  // member; the group accepts escaped characters such as \" inside the string. Each pattern is
  // built once and kept for the life of the program.
  static const RE2* re = new RE2(R"re("error"\s*:\s*\{[^}]*"message"\s*:\s*"((?:[^"\\]|\\.)*)")re");
  return *re;
}

const RE2& jsonMessagePattern() {
  static const RE2* re = new RE2(R"re("message"\s*:\s*"((?:[^"\\]|\\.)*)")re");
  return *re;
}

const RE2& htmlTitlePattern() {
  // (?i) makes the tags match in any case, and the lazy .*? stops at the first closing tag; RE2's
  // dot does not match a newline by default, so a title spread over lines falls back to
  // kHTMLPageReason.
  static const RE2* re = new RE2(R"re((?i)<title>(.*?)</title>)re");
  return *re;
}

// Searched in the lower-cased text.
constexpr std::array<std::string_view, 7> kRetryMarkers = {
    "429", "too many requests", "503", "service unavailable", "502", "bad gateway", "504"};
// Searched in the text as it is.
constexpr std::array<std::string_view, 2> kNoRetryMarkers = {"无权访问", "Invalid token"};

// PartialMatch finds the pattern anywhere in the text and stores its first capture group; `group`
// is left untouched when nothing matches.
bool firstMatch(const RE2& re, std::string_view text, std::string* group) {
  re2::StringPiece in(text.data(), text.size());
  re2::StringPiece m;
  if (!RE2::PartialMatch(in, re, &m)) return false;
  group->assign(m.data(), m.size());
  return true;
}

}  // namespace

// Wrapping the text in quotes lets the JSON parser decode its escapes, e.g. `a\"b` becomes a"b;
// text with no backslash skips the parse.
std::string unescapeJSON(std::string_view text) {
  if (text.find('\\') != std::string_view::npos) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    quoted += text;
    quoted += '"';
    auto parsed = parse_json(quoted);
    if (parsed && parsed->is_string()) return trim(parsed->get<std::string>());
  }
  return trim(text);
}

std::string extractJSONReason(std::string_view text) {
  // The error-object pattern is tried first, so {"message":"outer","error":{"message":"inner"}}
  // yields "inner".
  for (const RE2* re : {&jsonErrorPattern(), &jsonMessagePattern()}) {
    std::string group;
    if (firstMatch(*re, text, &group)) {
      // Only the first pattern that matches counts, even when its message
      // turns out empty.
      return unescapeJSON(group);
    }
  }
  return {};
}

std::string extractHTMLReason(std::string_view text) {
  std::string lower = to_lower(text);
  // The lower-cased copy is only used for this test; the title is taken from the original text, so
  // its case is kept. Any page found yields a non-empty reason.
  if (!contains(lower, "<html") && !contains(lower, "<!doctype")) return {};
  std::string title;
  if (firstMatch(htmlTitlePattern(), text, &title)) {
    title = trim(title);
    if (!title.empty()) return title;
  }
  return kHTMLPageReason;
}

Error explainUpstream(const Error& err) {
  const std::string& text = err.text();
  if (std::string reason = extractJSONReason(text); !reason.empty()) {
    // The JSON reason is preferred; only the HTML path sets blockPage and appends kBlockPageNote
    // to the text, while the payload keeps the bare reason.
    return Error::wrapped(reason, err).with_payload(UpstreamReason{reason, false});
  }
  if (std::string reason = extractHTMLReason(text); !reason.empty()) {
    return Error::wrapped(reason + kBlockPageNote, err).with_payload(UpstreamReason{reason, true});
  }
  return err;
}

std::optional<Error> explainUpstream(const std::optional<Error>& err) {
  if (!err) return std::nullopt;
  return explainUpstream(*err);
}

bool RetryableUpstream(const Error& err) {
  // A block page is retried before any marker is looked at. The no-retry markers are then checked
  // over the whole chain before any retry marker, so a text holding both, such as "Invalid token"
  // with status 429, is not retried.
  if (const auto* up = err.find<UpstreamReason>(); up != nullptr && up->blockPage) return true;
  // An explained error's own text is only the extracted reason; the status
  // line that names a rate limit or an overload lives in the error it wraps,
  // so the markers are looked for along the whole chain.
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    for (auto m : kNoRetryMarkers) {
      if (contains(e->text(), m)) return false;
    }
  }
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    std::string lower = to_lower(e->text());
    // Markers match as substrings anywhere in the lower-cased text.
    for (auto m : kRetryMarkers) {
      if (contains(lower, m)) return true;
    }
  }
  return false;
}

bool RetryableUpstream(const std::optional<Error>& err) { return err && RetryableUpstream(*err); }

namespace {

// A decimal number at the start of `s` ("12", "1.5"); its length in `used`.
std::optional<double> leading_number(std::string_view s, size_t& used) {
  // Reads digits with at most one point: "1.5s" gives 1.5 with used 3, ".5" gives 0.5, and "."
  // gives nothing. A value above 1e9 gives nothing, and `used` is then left unchanged.
  size_t i = 0;
  double whole = 0, scale = 1;
  bool digits = false, point = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      digits = true;
      if (point) {
        scale /= 10;
        whole += (c - '0') * scale;
      } else {
        whole = whole * 10 + (c - '0');
      }
      if (whole > 1e9) return std::nullopt;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  used = i;
  if (!digits) return std::nullopt;
  return whole;
}

// Rounds a non-negative value up: 1.5 gives 2, 3.0 gives 3, 0.3 gives 1.
int64_t ceil_seconds(double s) {
  auto whole = static_cast<int64_t>(s);
  return static_cast<double>(whole) < s ? whole + 1 : whole;
}

}  // namespace

std::optional<int64_t> RetryDelaySeconds(std::string_view retryAfter, std::string_view body) {
  std::string_view ra = trim_view(retryAfter);
  size_t used = 0;
  // The trimmed header must be nothing but a number: "120" gives 120 and "2.5" gives 3, while
  // "120s" or an HTTP date falls through to the body.
  if (auto n = leading_number(ra, used); n && used == ra.size()) return ceil_seconds(*n);
  // Only the first 64 KiB of the body are searched, and only the first "try again in " counts.
  std::string lower = to_lower(body.substr(0, 64 * 1024));
  constexpr std::string_view kMarker = "try again in ";
  size_t at = lower.find(kMarker);
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(lower).substr(at + kMarker.size());
  auto n = leading_number(rest, used);
  if (!n) return std::nullopt;
  rest = rest.substr(used);
  // "ms" is tested before "s": "300ms" gives ceil(0.3) = 1, "12s" gives 12, and "12 seconds" or
  // "2m" gives nothing.
  if (rest.starts_with("ms")) return ceil_seconds(*n / 1000);
  if (rest.starts_with("s")) return ceil_seconds(*n);
  return std::nullopt;
}

}  // namespace quorrin::llm
