// The model list of any OpenAI-compatible endpoint.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "util/context.hpp"
#include "util/error.hpp"

namespace quorrin::llm {

// "请求过于频繁，请稍后再试": the endpoint answered 429.
extern const Error ErrRateLimited;

inline constexpr std::chrono::seconds kModelListTimeout{30};
inline constexpr std::chrono::seconds kModelListConnectTimeout{30};

// The model ids GET <base_url>/models lists with `key` as the bearer
// token, in the order given, empty ids left out; blanks around both and
// trailing "/" of the address are dropped. Errors: "请先填写 Base URL",
// "请先填写 API Key", "build request: invalid URL \"…\"" (no http or https
// address), "connect to <base> failed: <why>" or "read response: <why>",
// "API Key 无效或已过期" (401), ErrRateLimited (429), "拉取模型列表失败 (HTTP
// <n>)[：<reason>]" with the reason an error answer's JSON gives, and
// "模型列表响应格式无法解析".
Result<std::vector<std::string>> ListModels(const ContextPtr& ctx, std::string_view base_url, std::string_view key);

}  // namespace quorrin::llm
