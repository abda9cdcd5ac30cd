// web_fetch's parts: finding the URL in what the model wrote and the
// reduction of HTML to readable text.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace quorrin::tools::web {

// The URL in a raw argument: a bare URL, {"url": ...} (maybe without a
// scheme), or the first http(s) address inside a sentence. Empty if none.
std::string fetchURL(std::string_view raw);

// True when the first 2048 bytes, lower-cased, contain "<!doctype html" or
// "<html".
bool looksLikeHTML(std::string_view body);

// Scripts, styles, comments and tags removed, block tags turned into line
// breaks, common entities decoded, white space tidied.
std::string htmlToText(std::string_view html);

// Test hook: the time-out of web_fetch tools made from now on (zero
// restores the 30 seconds).
void setWebFetchTimeoutForTest(std::chrono::milliseconds timeout);
std::chrono::milliseconds webFetchTimeout();

}  // namespace quorrin::tools::web
