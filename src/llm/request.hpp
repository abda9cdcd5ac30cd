// Wire format of chat-completions requests and replies: the request body,
// base-URL normalisation, merging of streamed tool-call fragments and the
// text of HTTP errors.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "llm/types.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace quorrin::llm {

// Appends "/v1" unless the last path segment already names a version
// ("v" and a digit: v1, v2, v1beta). Trims white space and trailing "/".
std::string normalizeBaseURL(std::string_view base_url);

// The "messages" member: one entry per message, in order.
Json toOpenAIMessages(const std::vector<Message>& messages);

// The whole request body. `tools` may be null; max_tokens <= 0 sends none.
Json buildChatRequest(const std::string& model, int max_tokens, const std::vector<Message>& messages,
                      const Tools* tools);

// Merges the "tool_calls" fragments of one streamed delta into `calls`.
void accumulateToolCalls(std::vector<ToolCall>& calls, const Json& fragments);

// The error for a non-2xx answer: "error, status code: %d, status: %s,
// message: %s" when the body is an error object in the OpenAI shape, else
// the same followed by ", body: %s" with the raw body.
Error httpError(int status, const std::string& status_text, const std::string& body);

}  // namespace quorrin::llm
