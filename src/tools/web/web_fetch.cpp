/*
 * Builds the web_fetch tool: the raw argument is reduced to a URL, given an https scheme when it
 * has none, and fetched with the tool's own HTTP client under a fixed time-out and body cap.
 * Transport failures and non-200 answers become error results. A 200 body is turned into text when
 * its Content-Type or its opening bytes say HTML, and it is returned between <url> and <content>
 * markers, with a note when the body reached the cap.
 */
#include "net/http.hpp"
#include "tools/web/fetch.hpp"
#include "tools/web/web_tools.hpp"
#include "util/http_status.hpp"
#include "util/quote.hpp"

namespace quorrin::tools::web {

namespace {

// Body cap passed to Fetch: 2097152 = 2 × 1024 × 1024 bytes, so a body of 2 MiB or more is
// reported as truncated.
constexpr std::size_t kMaxBody = 2097152;

ToolResult runWebFetch(const ContextPtr& ctx, net::HttpClient& http, std::chrono::milliseconds timeout,
                       const std::string& raw) {
  std::string url = fetchURL(raw);
  if (url.empty()) return ToolResult::err("url must be a non-empty string");
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) url = "https://" + url;

  net::Request req;
  req.url = url;
  req.headers = {{"User-Agent",
                  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                  "Chrome/131.0.0.0 Safari/537.36"},
                 {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
                 {"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8"}};
  req.timeout = timeout;
  req.compressed = net::Compressed::yes;
  auto resp = http.Fetch(ctx, req, kMaxBody, net::ErrorBody::skip);
  if (!resp) {
    // When the transport attached an ExchangeFailure, its reason replaces the message text but the
    // original error stays wrapped, so is_cancellation and find<> still reach it; a cancellation
    // keeps its own text.
    const auto* why = resp.error().find<net::ExchangeFailure>();
    Error cause = resp.error();
    // The transport's own words, without the method and URL it would add.
    if (why != nullptr && !is_cancellation(cause)) cause = Error::wrapped(why->reason, cause);
    // A failure that carries status 200 came after the answer had started, so the message names
    // reading the final, possibly redirected, URL rather than fetching the requested one.
    if (why != nullptr && why->status == 200) {
      return ToolResult::err(Error::wrap("cannot read " + quote(why->final_url), cause));
    }
    return ToolResult::err(Error::wrap("cannot fetch " + quote(url), cause));
  }
  if (resp->head.status != 200) {
    std::string text = "cannot fetch " + quote(resp->head.url) + ": HTTP " + std::to_string(resp->head.status);
    if (auto reason = http_status_text(resp->head.status); !reason.empty()) {
      text += " ";
      text += reason;
    }
    return ToolResult::err(text);
  }
  // A body of exactly kMaxBody bytes also counts as capped, because a full body and a cut one of
  // that length cannot be told apart.
  const bool capped = resp->body.size() >= kMaxBody;
  std::string text = resp->head.header("Content-Type").find("html") != std::string::npos || looksLikeHTML(resp->body)
                         ? htmlToText(resp->body)
                         : std::move(resp->body);
  std::string note = capped ? "\n\n(truncated at " + std::to_string(kMaxBody) + " bytes)" : "";
  return ToolResult::ok("<url>" + url + "</url>\n<content>\n" + text + note + "\n</content>");
}

}  // namespace

Tool MakeWebFetchTool() {
  // The tool's own client, shared by all its calls.
  std::shared_ptr<net::HttpClient> http = net::NewHttpClient();
  std::chrono::milliseconds timeout = webFetchTimeout();
  Tool t;
  t.Name = "web_fetch";
  t.Description =
      "Fetch an HTTP(S) URL and return its content as text. Input is JSON: {\"url\":\"https://...\"}, though a bare "
      "URL is also accepted. HTML is converted to readable text. Redirects are followed.";
  t.Schema = ObjectSchema({{"url", "string", "The HTTP(S) URL to fetch."}}, {"url"});
  t.Run = [http, timeout](const ContextPtr& ctx, const std::string& raw) {
    return runWebFetch(ctx, *http, timeout, raw);
  };
  return t;
}

}  // namespace quorrin::tools::web
