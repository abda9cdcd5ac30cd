/*
 * Helpers for the web fetch tool: fetchURL pulls an address out of the model's argument,
 * looksLikeHTML decides whether a body needs reduction, and htmlToText turns markup into readable
 * text through an ordered regex table, entity decoding and whitespace collapsing. The fetch
 * timeout is 30 seconds unless a positive test override is set.
 */
#include "tools/web/fetch.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <atomic>

#include "tools/args.hpp"
#include "util/strings.hpp"

namespace quorrin::tools::web {

namespace {

// Zero means no override; atomic so a test can set it while fetches read it.
std::atomic<int64_t> g_timeout_override_ms{0};

struct UrlArgs {
  std::string url;
};
QUORRIN_ARGS(UrlArgs, url)

bool hasScheme(std::string_view s) { return s.starts_with("http://") || s.starts_with("https://"); }

// Characters that end an address found inside prose or broken JSON.
constexpr std::string_view kUrlEnd = " \t\r\n\"'}";

// ---- HTML reduction ------------------------------------------------------

struct Reduction {
  std::unique_ptr<RE2> re;
  const char* replacement;
};

// Built once on first use. Order matters: script, style, noscript and svg blocks and comments go
// with their content before block tags become line breaks and every other tag becomes a space; the
// last pattern alone would leave script text behind.
const std::vector<Reduction>& reductions() {
  static const std::vector<Reduction> table = [] {
    // Latin-1 so that '.' and classes also take bytes that are not valid
    // UTF-8; the patterns themselves only name ASCII.
    RE2::Options opts;
    opts.set_encoding(RE2::Options::EncodingLatin1);
    const std::pair<const char*, const char*> rows[] = {
        {R"((?is)<script\b[^>]*>.*?</script\s*>)", " "},
        {R"((?is)<style\b[^>]*>.*?</style\s*>)", " "},
        {R"((?is)<noscript\b[^>]*>.*?</noscript\s*>)", " "},
        {R"((?is)<svg\b[^>]*>.*?</svg\s*>)", " "},
        {R"((?s)<!--.*?-->)", " "},
        {R"((?i)</?(p|div|section|article|header|footer|li|ul|ol|tr|table|h[1-6]|br)\b[^>]*>)", "\n"},
        {R"((?s)<[^>]*>)", " "},
    };
    std::vector<Reduction> out;
    for (const auto& [pattern, repl] : rows) out.push_back({std::make_unique<RE2>(pattern, opts), repl});
    return out;
  }();
  return table;
}

// Only the seven listed entities are decoded, in one left-to-right pass, so "&amp;lt;" becomes
// "&lt;", not "<"; any other '&' is copied and scanning resumes after it.
std::string decodeEntities(std::string_view s) {
  static const std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&nbsp;", " "}, {"&amp;", "&"},   {"&lt;", "<"},   {"&gt;", ">"},
      {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"},
  };
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, amp - i));
    i = amp;
    bool replaced = false;
    for (const auto& [from, to] : kEntities) {
      if (s.substr(i, from.size()) == from) {
        out.append(to);
        i += from.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out += '&';
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string fetchURL(std::string_view raw) {
  std::string_view trimmed = trim_view(raw);
  if (trimmed.empty()) return "";
  std::string_view s = trimmed;
  constexpr std::string_view kStrip = "`\"' \t\r\n";
  while (!s.empty() && kStrip.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && kStrip.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  if (s.starts_with("URL:")) s.remove_prefix(4);
  s = trim_view(s);
  // A URL followed by more words is not a URL; the sentence rule below
  // takes the address out of it.
  if (hasScheme(s) && s.find_first_of(" \t\r\n") == std::string_view::npos) return std::string(s);

  // Next, a JSON {"url": ...} argument with a non-blank url is used.
  auto args = Args<UrlArgs>(trimmed);
  if (args) {
    std::string url = trim(args.value.url);
    if (!url.empty()) return url;
  }

  size_t at = trimmed.find("http");
  if (at == std::string_view::npos) return "";
  std::string_view rest = trimmed.substr(at);
  // min clamps the npos from find_first_of, so an address running to the end is kept whole.
  rest = rest.substr(0, std::min(rest.size(), rest.find_first_of(kUrlEnd)));
  while (!rest.empty() && (rest.back() == '.' || rest.back() == ',' || rest.back() == ';')) rest.remove_suffix(1);
  return std::string(rest);
}

bool looksLikeHTML(std::string_view body) {
  // Only the first 2048 bytes are checked, case-insensitively.
  std::string head = to_lower(body.substr(0, 2048));
  return head.find("<!doctype html") != std::string::npos || head.find("<html") != std::string::npos;
}

std::string htmlToText(std::string_view html) {
  std::string text(html);
  for (const auto& r : reductions()) RE2::GlobalReplace(&text, *r.re, r.replacement);
  text = decodeEntities(text);

  std::string collapsed;
  collapsed.reserve(text.size());
  // A run of two or more spaces or tabs becomes one space; a lone tab or space is kept as it is.
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ' || text[i] == '\t') {
      size_t j = i;
      while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
      if (j - i >= 2) {
        collapsed += ' ';
      } else {
        collapsed += text[i];
      }
      i = j;
    } else {
      collapsed += text[i++];
    }
  }

  std::string lines;
  lines.reserve(collapsed.size());
  // CRLF is normalised first so each line is trimmed without a stray carriage return.
  std::string unix_breaks = replace_all(collapsed, "\r\n", "\n");
  bool first = true;
  for (std::string_view line : split_lines_view(unix_breaks)) {
    if (!first) lines += '\n';
    first = false;
    lines.append(trim_view(line));
  }

  std::string out;
  out.reserve(lines.size());
  for (size_t i = 0; i < lines.size();) {
    if (lines[i] == '\n') {
      size_t j = i;
      while (j < lines.size() && lines[j] == '\n') ++j;
      // Runs of three or more newlines shrink to two, so "a\n\n\n\nb" becomes "a\n\nb" and at most
      // one blank line separates paragraphs.
      out.append(j - i >= 3 ? 2 : j - i, '\n');
      i = j;
    } else {
      out += lines[i++];
    }
  }
  return trim(out);
}

void setWebFetchTimeoutForTest(std::chrono::milliseconds timeout) { g_timeout_override_ms = timeout.count(); }

std::chrono::milliseconds webFetchTimeout() {
  int64_t ms = g_timeout_override_ms.load();
  // A zero or negative override falls back to the 30000 ms default.
  return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(30000);
}

}  // namespace quorrin::tools::web
