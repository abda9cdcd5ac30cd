/*
 * Helpers for web_fetch. fetchURL pulls a URL out of loosely formed model input, httpGet does one
 * bounded GET with libcurl, and looksLikeHTML with htmlToText turns an HTML body into plain text.
 * httpGet fills a Transfer record that it shares with the libcurl write and progress callbacks.
 * onBody keeps up to max_body bytes of a 200 response and stops the transfer otherwise, and
 * onProgress aborts once the context is done. web_fetch tools take their time-out from
 * webFetchTimeout, which tests can shorten through an atomic override.
 */
#include "tools/fetch.hpp"

#include <curl/curl.h>
#include <re2/re2.h>

#include <algorithm>
#include <atomic>

#include "platform/curl.hpp"
#include "tools/args.hpp"
#include "util/strings.hpp"

namespace quorrin::tools {

namespace {

// The override in milliseconds. Zero or a negative value means the 30-second default. It is atomic
// so a test can set it while tools read it.
std::atomic<int64_t> g_timeout_override_ms{0};

struct UrlArgs {
  std::string url;
};
QUORRIN_ARGS(UrlArgs, url)

bool hasScheme(std::string_view s) { return s.starts_with("http://") || s.starts_with("https://"); }

// Characters that end a URL found inside a sentence: white space, both quote marks, and a closing
// brace, so an address inside JSON-like text stops before the brace.
constexpr std::string_view kUrlEnd = " \t\r\n\"'}";

// ---- HTML reduction ------------------------------------------------------

struct Reduction {
  // One compiled pattern and the text that replaces each of its matches.
  std::unique_ptr<RE2> re;
  const char* replacement;
};

const std::vector<Reduction>& reductions() {
  // Built once on first call, as a function-local static. Order matters. Script, style, noscript
  // and svg elements are removed with their contents before the generic tag rule, which would
  // otherwise strip only their tags and keep the code. Block tags become newlines before the
  // catch-all turns every remaining tag into a space.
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

// A single left-to-right pass over a fixed list of entities, so output is never rescanned. For
// example, "&amp;lt;" matches &amp; and becomes "&", then "lt;" is copied, giving "&lt;" rather
// than "<". Numeric entities other than &#39; are left as they are.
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
      // substr clamps at the end, so a cut-off "&am" at the end of the text simply fails to match.
      if (s.substr(i, from.size()) == from) {
        out.append(to);
        i += from.size();
        replaced = true;
        break;
      }
    }
    // A '&' that starts no listed entity is copied, and scanning resumes right after it.
    if (!replaced) {
      out += '&';
      ++i;
    }
  }
  return out;
}

// ---- HTTP ----------------------------------------------------------------

struct Transfer {
  // The handle, so onBody can read the response status.
  CURL* curl = nullptr;
  // Points at httpGet's ContextPtr and is only valid during curl_easy_perform.
  const ContextPtr* ctx = nullptr;
  std::string body;
  size_t max_body = 0;
  // capped and refused_body mark stops that onBody made on purpose, so httpGet can tell them apart
  // from real write failures.
  bool capped = false;
  bool refused_body = false;
};

// libcurl aborts the transfer with CURLE_WRITE_ERROR when this returns anything other than n. That
// is how the body cap and the refusal of non-200 bodies stop the download.
size_t onBody(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * nmemb;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  // The status is checked on every chunk, so no bytes of a non-200 response are kept.
  if (status != 200) {
    // The caller reports the status; its body is of no use.
    t->refused_body = true;
    return 0;
  }
  // Example with max_body 10 and 8 bytes already stored. A 5-byte chunk has room 2: 2 bytes are
  // appended, capped is set, and 0 is returned, which ends the transfer. A chunk of exactly 2
  // returns n and the transfer continues, but the next chunk meets room 0 and stops it.
  const size_t room = t->max_body - t->body.size();
  if (n >= room) {
    t->body.append(data, room);
    t->capped = true;
    return n == room ? n : 0;
  }
  t->body.append(data, n);
  return n;
}

// A nonzero return makes libcurl abort. Cancellation therefore takes effect mid-transfer instead
// of waiting for the time-out, and httpGet then reports the context's error.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return (*t->ctx)->done() ? 1 : 0;
}

}  // namespace

// Three tries in order. First, a bare URL after stripping quotes, backticks and a "URL:" prefix.
// Second, the url field of JSON, returned after trimming without a scheme check. Third, the first
// "http" inside the text. For example, a sentence ending in an address and a full stop fails the
// first two tries, and the third returns the address without the stop.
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

  // Parsed from the trimmed input, not from the stripped copy, so the JSON's own quotes are
  // intact.
  auto args = Args<UrlArgs>(trimmed);
  if (args) {
    std::string url = trim(args.value.url);
    if (!url.empty()) return url;
  }

  // Any occurrence of "http" counts, so the first one in the text is where the address is taken
  // from.
  size_t at = trimmed.find("http");
  if (at == std::string_view::npos) return "";
  std::string_view rest = trimmed.substr(at);
  // find_first_of returns npos when no end character follows, and min then keeps the whole rest.
  rest = rest.substr(0, std::min(rest.size(), rest.find_first_of(kUrlEnd)));
  while (!rest.empty() && (rest.back() == '.' || rest.back() == ',' || rest.back() == ';')) rest.remove_suffix(1);
  return std::string(rest);
}

bool looksLikeHTML(std::string_view body) {
  // substr clamps, so bodies shorter than 2048 bytes are checked whole.
  std::string head = to_lower(body.substr(0, 2048));
  return head.find("<!doctype html") != std::string::npos || head.find("<html") != std::string::npos;
}

// Steps in order: the regex reductions, entity decoding, collapsing runs of spaces or tabs,
// trimming each line, capping runs of newlines, and a final trim.
std::string htmlToText(std::string_view html) {
  std::string text(html);
  for (const auto& r : reductions()) RE2::GlobalReplace(&text, *r.re, r.replacement);
  text = decodeEntities(text);

  std::string collapsed;
  collapsed.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ' || text[i] == '\t') {
      size_t j = i;
      while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
      // Runs of two or more become one space. A lone space or tab is kept as it is.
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
      // Three or more newlines become two, so at most one empty line separates blocks. For
      // example, four newlines become two, and two stay two.
      out.append(j - i >= 3 ? 2 : j - i, '\n');
      i = j;
    } else {
      out += lines[i++];
    }
  }
  return trim(out);
}

Result<FetchResponse> httpGet(const ContextPtr& ctx, const std::string& url, const FetchOptions& opts) {
  // libcurl's global setup runs before any handle is made. An already cancelled or expired context
  // fails without creating one.
  platform::curl_init_once();
  if (auto e = ctx->err()) return fail(*e);
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return fail("cannot create an HTTP client");

  Transfer t;
  t.curl = curl;
  t.ctx = &ctx;
  t.max_body = opts.max_body;

  long timeout_ms = static_cast<long>(opts.timeout.count());
  // A context deadline shortens the time-out but never lengthens it. For example, 30000 ms with
  // 5000 ms left gives 5000. With the deadline passed, left is negative and the floor of 1 ms
  // applies, because libcurl treats a time-out of 0 as none.
  if (auto dl = ctx->deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*dl - Clock::now()).count();
    timeout_ms = std::max<long>(1, std::min<long>(timeout_ms, static_cast<long>(left)));
  }

  // Zeroed, so an empty buffer after the transfer means libcurl wrote no detail and
  // curl_easy_strerror's text is used instead.
  char errbuf[CURL_ERROR_SIZE] = {0};
  struct curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
  headers = curl_slist_append(headers, "Accept-Language: zh-CN,zh;q=0.9,en;q=0.8");

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT,
                   "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                   "Chrome/131.0.0.0 Safari/537.36");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  platform::curl_common_options(curl, opts.max_redirects, errbuf);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  // An empty string enables every encoding libcurl supports. onBody receives decoded bytes, so
  // max_body limits the decompressed size.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  // Progress must be switched on, or the xferinfo callback, and with it cancellation, never runs.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);

  CURLcode rc = curl_easy_perform(curl);

  FetchResponse resp;
  // The status is read even after a failure, because while_reading depends on it.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &resp.status);
  if (char* eff = nullptr; curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) {
    resp.final_url = eff;
  }
  if (char* ct = nullptr; curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) {
    resp.content_type = ct;
  }
  std::string curl_text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  // A write error counts as success only when onBody stopped the transfer on purpose. In that case
  // the capped body, or the non-200 status with no body, is returned.
  const bool fine = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && (t.capped || t.refused_body));
  if (!fine) {
    // The final response's head had arrived when its status is neither 0
    // nor a redirect that was still being followed.
    FetchFailure why;
    why.final_url = resp.final_url.empty() ? url : resp.final_url;
    // Only a 200 status that was not part of a redirect overflow means the body had started
    // arriving.
    why.while_reading = resp.status == 200 && rc != CURLE_TOO_MANY_REDIRECTS;
    // When the context was cancelled or expired, its error is reported instead of libcurl's abort
    // or time-out text.
    if (auto e = ctx->err()) return fail(Error::wrapped(e->text(), *e).with_payload(why));
    return fail(Error(curl_text).with_payload(why));
  }
  resp.body = std::move(t.body);
  return resp;
}

void setWebFetchTimeoutForTest(std::chrono::milliseconds timeout) { g_timeout_override_ms = timeout.count(); }

// A positive override wins. Otherwise the time-out is 30 seconds.
std::chrono::milliseconds webFetchTimeout() {
  int64_t ms = g_timeout_override_ms.load();
  return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(30000);
}

}  // namespace quorrin::tools
