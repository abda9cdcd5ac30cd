// The model list of any OpenAI-compatible endpoint.
#include <fmt/format.h>

#include "account/client.hpp"
#include "account/transport.hpp"
#include "account/urls.hpp"
#include "util/fields.hpp"
#include "util/strings.hpp"

namespace quorrin::account {

namespace {

// What an error answer says about itself: the message of its "error"
// object, else its top-level "message".
std::string errorReason(const std::string& body) {
  auto j = parse_json(body);
  if (!j || !j->is_object()) return {};
  if (auto e = j->find("error"); e != j->end() && e->is_object()) {
    if (std::string m = trim(json_string(*e, "message")); !m.empty()) return m;
  }
  return trim(json_string(*j, "message"));
}

}  // namespace

std::string NormalizeKey(std::string_view key) {
  std::string k = trim(key);
  if (!k.empty() && !k.starts_with("sk-")) k = "sk-" + k;
  return k;
}

Result<std::vector<std::string>> FetchModels(const ContextPtr& ctx, std::string_view chat_base_url,
                                             std::string_view key) {
  std::string url = TrimBaseURL(chat_base_url);
  if (url.empty()) return fail("请先填写 Base URL");
  if (trim_view(key).empty()) return fail("请先填写 API Key");

  net::Request req;
  req.url = url + "/models";
  req.headers.emplace_back("Accept", "application/json");
  req.headers.emplace_back("Authorization", "Bearer " + NormalizeKey(key));
  req.timeout = kModelListTimeout;
  req.connect_timeout = kConnectTimeout;
  TRY(CheckRequestURL(req.url));
  auto answer = SharedHttp()->Fetch(ctx, req, kMaxAnswer);
  if (!answer) return fail(ExchangeError(url, answer.error()));

  int status = answer->head.status;
  if (status == 401) return fail("API Key 无效或已过期");
  if (status == 429) return fail(ErrRateLimited);
  if (status != 200) {
    if (std::string reason = errorReason(answer->body); !reason.empty()) {
      return fail(fmt::format("拉取模型列表失败 (HTTP {})：{}", status, reason));
    }
    return fail(fmt::format("拉取模型列表失败 (HTTP {})", status));
  }

  std::vector<std::string> ids;
  Status decoded = [&]() -> Status {
    TRY_ASSIGN(Json j, parse_json(answer->body));
    return Fields(j)
        .list("data",
              [&](const Json& item) -> Status {
                std::string id;
                TRY(Fields(item).str("id", id).status());
                if (!id.empty()) ids.push_back(std::move(id));
                return Status{};
              })
        .status();
  }();
  if (!decoded) return fail(Error::wrapped("模型列表响应格式无法解析", decoded.error()));
  return ids;
}

}  // namespace quorrin::account
