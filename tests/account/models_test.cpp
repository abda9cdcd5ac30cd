// An endpoint's model list with the key as the account writes keys, against
// the fake chat server over loopback.
#include <gtest/gtest.h>

#include "account/client.hpp"
#include "support/fake_chat_server.hpp"

namespace quorrin::account {
namespace {

using test::FakeChatServer;
using test::FakeReply;

TEST(NormalizeKey, AddsTheSecretKeyPrefixOnlyWhenMissing) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"abc123", "sk-abc123"}, {"sk-abc123", "sk-abc123"}, {"  abc  ", "sk-abc"},
      {"", ""},                {"   ", ""},                 {"SK-abc", "sk-SK-abc"},
  };
  for (const auto& tc : cases) EXPECT_EQ(NormalizeKey(tc.in), tc.want) << tc.in;
}

class FetchModelsTest : public ::testing::Test {
 protected:
  ContextPtr ctx = Context::background();
  FakeChatServer server;
};

// The listing itself is tested with llm::ListModels; here, what the
// account adds: the key's prefix, and its own rate-limit error.
TEST_F(FetchModelsTest, SendsTheNormalisedKey) {
  server.enqueue(FakeReply::json(Json::parse(R"({"data":[{"id":"gpt-a"}]})")));
  auto models = FetchModels(ctx, server.base_url(), " key-1 ");
  ASSERT_TRUE(models) << models.error().text();
  EXPECT_EQ(*models, std::vector<std::string>{"gpt-a"});
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer sk-key-1");
}

TEST_F(FetchModelsTest, ARefusedListIsTheAccountsRateLimit) {
  server.enqueue(FakeReply::json_error(429, "slow down"));
  auto limited = FetchModels(ctx, server.base_url(), "k");
  ASSERT_FALSE(limited);
  EXPECT_TRUE(limited.error().is(ErrRateLimited));
}

}  // namespace
}  // namespace quorrin::account
