// web_fetch's parts: finding the URL in what the model wrote, the bounded
// HTTP GET, and the reduction of HTML to readable text.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "util/context.hpp"
#include "util/error.hpp"

namespace quorrin::tools {

// The URL in a raw argument: a bare URL, {"url": ...} (maybe without a
// scheme), or the first http(s) address inside a sentence. Empty if none.
std::string fetchURL(std::string_view raw);

// True when the first 2048 bytes, lower-cased, contain "<!doctype html" or
// "<html".
bool looksLikeHTML(std::string_view body);

// Scripts, styles, comments and tags removed, block tags turned into line
// breaks, common entities decoded, white space tidied.
std::string htmlToText(std::string_view html);

struct FetchOptions {
  std::chrono::milliseconds timeout{30000};  // whole exchange, redirects included
  long max_redirects = 10;
  size_t max_body = 2097152;
};

struct FetchResponse {
  long status = 0;
  std::string final_url;     // of the request that produced the response
  std::string content_type;  // the final response's Content-Type
  std::string body;          // at most max_body bytes
};

// Why an exchange failed: before a response arrived (`fetch`) or while its
// body was read (`read`, with the final URL).
struct FetchFailure {
  bool while_reading = false;
  std::string final_url;
};

// GET with the browser-like headers of web_fetch, following redirects over
// http and https only, ignoring proxy settings of the environment. Bodies of
// statuses other than 200 are not read. Errors carry a FetchFailure payload;
// a cancelled or expired context gives an error that wraps the context's.
Result<FetchResponse> httpGet(const ContextPtr& ctx, const std::string& url, const FetchOptions& opts);

// Test hook: the time-out of web_fetch tools made from now on (zero
// restores the 30 seconds).
void setWebFetchTimeoutForTest(std::chrono::milliseconds timeout);
std::chrono::milliseconds webFetchTimeout();

}  // namespace quorrin::tools
