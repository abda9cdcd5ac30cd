// Model lists of any OpenAI-compatible endpoint, against the fake chat
// server over loopback.
#include "llm/models.hpp"

#include <gtest/gtest.h>

#include "support/fake_chat_server.hpp"
#include "util/json.hpp"

namespace quorrin::llm {
namespace {

using test::FakeChatServer;
using test::FakeReply;

// Each test gets a fresh background context and its own fake server, and queues one reply before
// each request it expects.
class ListModelsTest : public ::testing::Test {
 protected:
  ContextPtr ctx = Context::background();
  FakeChatServer server;
};

// Spaces and a trailing slash around the URL and spaces around the key are removed, as the sent
// path /v1/models and "Bearer key-1" show. Entries with an empty or missing id are dropped, and
// the rest keep the server's order.
TEST_F(ListModelsTest, ListsIdsInOrderWithTheKeyAsGiven) {
  server.enqueue(FakeReply::json(Json::parse(
      R"({"object":"list","data":[{"id":"gpt-b"},{"id":""},{"id":"gpt-a","owned_by":"x"},{"object":"model"}]})")));
  auto models = ListModels(ctx, "  " + server.base_url() + "/ ", " key-1 ");
  ASSERT_TRUE(models) << models.error().text();
  EXPECT_EQ(*models, (std::vector<std::string>{"gpt-b", "gpt-a"}));
  auto sent = server.last_request();
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.path, "/v1/models");
  EXPECT_EQ(sent.header("Authorization"), "Bearer key-1");
  EXPECT_EQ(sent.header("Accept"), "application/json");
}

// 401 and 429 map to fixed texts whatever the server says. Other statuses show the code plus the
// trimmed server message, or only the code for an HTML body. A 200 whose body is not JSON, or
// whose data is not an array, counts as unparsable.
TEST_F(ListModelsTest, Failures) {
  struct Case {
    FakeReply reply;
    std::string want;
  };
  const Case cases[] = {
      {FakeReply::json_error(401, "bad key"), "API Key 无效或已过期"},
      {FakeReply::json_error(429, "slow down"), "请求过于频繁，请稍后再试"},
      {FakeReply::json_error(403, "该令牌无权访问"), "拉取模型列表失败 (HTTP 403)：该令牌无权访问"},
      {FakeReply::http(500, R"({"message":" upstream down "})"), "拉取模型列表失败 (HTTP 500)：upstream down"},
      {FakeReply::http(502, "<html>bad gateway</html>", "text/html"), "拉取模型列表失败 (HTTP 502)"},
      {FakeReply::http(200, "not json"), "模型列表响应格式无法解析"},
      {FakeReply::http(200, R"({"data":{"id":"x"}})"), "模型列表响应格式无法解析"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.want);
    server.enqueue(tc.reply);
    auto models = ListModels(ctx, server.base_url(), "k");
    ASSERT_FALSE(models);
    EXPECT_EQ(models.error().text(), tc.want);
  }
  // The error must also match ErrRateLimited, so callers can test the kind and not only the text.
  server.enqueue(FakeReply::json_error(429, "slow down"));
  auto limited = ListModels(ctx, server.base_url(), "k");
  ASSERT_FALSE(limited);
  EXPECT_TRUE(limited.error().is(ErrRateLimited));
}

// " / " trims to nothing, and the ftp case shows /models is appended before the URL is checked.
// The request count of zero covers all three calls.
TEST_F(ListModelsTest, MissingURLOrKeyMakesNoRequest) {
  auto no_url = ListModels(ctx, " / ", "k");
  ASSERT_FALSE(no_url);
  EXPECT_EQ(no_url.error().text(), "请先填写 Base URL");
  auto no_key = ListModels(ctx, server.base_url(), "  ");
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error().text(), "请先填写 API Key");
  auto bad_url = ListModels(ctx, "ftp://example.test/v1", "k");
  ASSERT_FALSE(bad_url);
  EXPECT_EQ(bad_url.error().text(), R"(build request: invalid URL "ftp://example.test/v1/models")");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ListModelsTest, UnreachableEndpoint) {
  std::string url = server.base_url();
  server.stop();
  auto models = ListModels(ctx, url, "k");
  ASSERT_FALSE(models);
  // Only the prefix is checked, because the system's connect reason varies.
  EXPECT_TRUE(models.error().text().starts_with("connect to " + url + " failed: ")) << models.error().text();
}

}  // namespace
}  // namespace quorrin::llm
