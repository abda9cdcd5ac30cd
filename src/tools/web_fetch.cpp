/*
 * Builds a web_fetch tool on the shared httpGet helper. The argument is reduced to a URL and given
 * https when it has no scheme, then fetched with the options captured when the tool was made.
 * Errors while reading, other failures and non-200 statuses each get their own message, and a 200
 * body is returned as text between <url> and <content> markers.
 */
#include "tools/builtins.hpp"
#include "tools/fetch.hpp"
#include "util/http_status.hpp"
#include "util/quote.hpp"

namespace quorrin::tools {

namespace {

ToolResult runWebFetch(const ContextPtr& ctx, const FetchOptions& opts, const std::string& raw) {
  std::string url = fetchURL(raw);
  if (url.empty()) return ToolResult::err("url must be a non-empty string");
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) url = "https://" + url;

  auto resp = httpGet(ctx, url, opts);
  if (!resp) {
    const auto* why = resp.error().find<FetchFailure>();
    // while_reading marks a failure after the server had answered, so the message names the final
    // URL instead of the requested one.
    if (why != nullptr && why->while_reading) {
      return ToolResult::err(Error::wrap("cannot read " + quote(why->final_url), resp.error()));
    }
    return ToolResult::err(Error::wrap("cannot fetch " + quote(url), resp.error()));
  }
  if (resp->status != 200) {
    std::string text = "cannot fetch " + quote(resp->final_url) + ": HTTP " + std::to_string(resp->status);
    if (auto reason = http_status_text(static_cast<int>(resp->status)); !reason.empty()) {
      text += " ";
      text += reason;
    }
    return ToolResult::err(text);
  }
  // The cap comes from the options, so the truncation note reports whatever max_body they hold.
  const bool capped = resp->body.size() >= opts.max_body;
  std::string text = resp->content_type.find("html") != std::string::npos || looksLikeHTML(resp->body)
                         ? htmlToText(resp->body)
                         : std::move(resp->body);
  std::string note = capped ? "\n\n(truncated at " + std::to_string(opts.max_body) + " bytes)" : "";
  return ToolResult::ok("<url>" + url + "</url>\n<content>\n" + text + note + "\n</content>");
}

}  // namespace

Tool MakeWebFetchTool() {
  // opts is captured by value in Run, so the time-out read here holds for every call of this tool,
  // even if the test hook changes it later.
  FetchOptions opts;
  opts.timeout = webFetchTimeout();
  Tool t;
  t.Name = "web_fetch";
  t.Description =
      "Fetch an HTTP(S) URL and return its content as text. Input is JSON: {\"url\":\"https://...\"}, though a bare "
      "URL is also accepted. HTML is converted to readable text. Redirects are followed.";
  t.Schema = ObjectSchema({{"url", "string", "The HTTP(S) URL to fetch."}}, {"url"});
  t.Run = [opts](const ContextPtr& ctx, const std::string& raw) { return runWebFetch(ctx, opts, raw); };
  return t;
}

}  // namespace quorrin::tools
