// Explanation of failed model requests.
//
// Model endpoints are often reached through relays and gateways whose
// failures arrive as long technical texts: a JSON error object inside an
// HTTP error, or a whole HTML page served by a proxy instead of an API
// response. explainUpstream pulls out the one sentence a user can act on and
// marks proxy block pages; RetryableUpstream decides whether a request is
// worth sending again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace quorrin::llm {

// Payload of an explained error (find it with err.find<UpstreamReason>()).
// The explained error's text is `reason` (plus kBlockPageNote for a block
// page); its cause is the original error.
struct UpstreamReason {
  std::string reason;
  bool blockPage = false;
};

extern const char* const kBlockPageNote;
extern const char* const kHTMLPageReason;

// The explained error, or `err` unchanged when no reason can be found.
Error explainUpstream(const Error& err);
std::optional<Error> explainUpstream(const std::optional<Error>& err);

// True for block pages and for texts naming rate limits, overload or bad
// gateways; never for texts naming a refused key.
bool RetryableUpstream(const Error& err);
bool RetryableUpstream(const std::optional<Error>& err);

// The wait a server asks for before the next attempt, in whole seconds
// (rounded up): a Retry-After header of seconds, else a "try again in
// 12s" / "in 1.5s" / "in 300ms" in the error body. Nothing when neither
// says; an HTTP-date Retry-After is not read.
std::optional<int64_t> RetryDelaySeconds(std::string_view retryAfter, std::string_view body);

// The message of a JSON error object (or of any "message" member), or "".
std::string extractJSONReason(std::string_view text);
// The title of an HTML page (or a fixed reason when it has none); "" when
// the text holds no HTML page.
std::string extractHTMLReason(std::string_view text);
// Decodes JSON string escapes; the text itself (trimmed) when it has no
// backslash or does not decode.
std::string unescapeJSON(std::string_view text);

}  // namespace quorrin::llm
