/*
 * Fetches the model ids that an OpenAI-compatible endpoint lists, over one HTTP client shared by
 * every call. ListModels checks the address and the key, sends a GET to the "/models" path with
 * the trimmed key as bearer token, and turns 401, 429 and any other status but 200 into their own
 * errors. A 200 body goes to read_ids, which keeps each non-empty "id" of the "data" array in the
 * order given.
 */
#include "llm/models.hpp"

#include <fmt/format.h>

#include "llm/upstream.hpp"
#include "net/endpoint.hpp"
#include "net/http.hpp"
#include "util/fields.hpp"
#include "util/json.hpp"
#include "util/strings.hpp"

namespace quorrin::llm {

const Error ErrRateLimited = Error::sentinel("请求过于频繁，请稍后再试");

namespace {

// 4u << 20 is 4194304, the limit handed to Fetch with each model-list request.
constexpr std::size_t kMaxModelList = 4u << 20;

// Every model list shares one client (and its connections).
const std::shared_ptr<net::HttpClient>& shared_http() {
  // A function-local static is built once, on the first call; the language makes that first
  // initialisation safe when several threads call at once.
  static const std::shared_ptr<net::HttpClient> http = net::NewHttpClient();
  return http;
}

Result<std::vector<std::string>> read_ids(const std::string& body) {
  std::vector<std::string> ids;
  TRY_ASSIGN(Json j, parse_json(body));
  // Any failure that Fields reports, whether for the list or for one item's id, fails the whole
  // parse; items whose id is empty are skipped instead.
  TRY(Fields(j)
          .list("data",
                [&](const Json& item) -> Status {
                  std::string id;
                  TRY(Fields(item).str("id", id).status());
                  if (!id.empty()) ids.push_back(std::move(id));
                  return {};
                })
          .status());
  return ids;
}

}  // namespace

Result<std::vector<std::string>> ListModels(const ContextPtr& ctx, std::string_view base_url, std::string_view key) {
  std::string url = net::TrimBaseURL(base_url);
  if (url.empty()) return fail("请先填写 Base URL");
  // The key is checked after trimming, and only the trimmed key goes into the header.
  if (trim_view(key).empty()) return fail("请先填写 API Key");

  net::Request req;
  req.url = url + "/models";
  req.headers.emplace_back("Accept", "application/json");
  req.headers.emplace_back("Authorization", "Bearer " + trim(key));
  req.timeout = kModelListTimeout;
  req.connect_timeout = kModelListConnectTimeout;
  // The address is checked before any connection is attempted.
  TRY(net::CheckRequestURL(req.url));
  auto answer = shared_http()->Fetch(ctx, req, kMaxModelList);
  if (!answer) return fail(net::ExchangeError(url, answer.error()));

  int status = answer->head.status;
  if (status == 401) return fail("API Key 无效或已过期");
  if (status == 429) return fail(ErrRateLimited);
  // For any other status, a reason that extractJSONReason finds in the body follows the status
  // number.
  if (status != 200) {
    if (std::string reason = extractJSONReason(answer->body); !reason.empty()) {
      return fail(fmt::format("拉取模型列表失败 (HTTP {})：{}", status, reason));
    }
    return fail(fmt::format("拉取模型列表失败 (HTTP {})", status));
  }
  auto ids = read_ids(answer->body);
  if (!ids) return fail(Error::wrapped("模型列表响应格式无法解析", ids.error()));
  return ids;
}

}  // namespace quorrin::llm
