// The node table: built-in addresses, run-time overrides and lookups.
#include "account/nodes.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace quorrin::account {
namespace {

using test::ScopedEnv;

// The primary override has a trailing slash and the backup has none, so the expectations show that
// baseUrl and officialUrl drop the slash and chatBaseUrl is the trimmed base plus "/v1".
TEST(AccountNodes, TwoRowsWithChatAndConsoleAddresses) {
  ScopedEnv p("QUORRIN_ACCOUNT_PRIMARY_URL", "https://main.example.test/");
  ScopedEnv b("QUORRIN_ACCOUNT_BACKUP_URL", "https://spare.example.test");
  auto nodes = AccountNodes();
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].id, "primary");
  EXPECT_EQ(nodes[0].name, "主节点");
  EXPECT_EQ(nodes[0].baseUrl, "https://main.example.test");
  EXPECT_EQ(nodes[0].chatBaseUrl, "https://main.example.test/v1");
  EXPECT_EQ(nodes[0].officialUrl, "https://main.example.test");
  EXPECT_TRUE(nodes[0].primary);
  EXPECT_EQ(nodes[1].id, "backup");
  EXPECT_EQ(nodes[1].name, "备用节点");
  EXPECT_EQ(nodes[1].baseUrl, "https://spare.example.test");
  EXPECT_FALSE(nodes[1].primary);
  // DefaultAccountBaseURL follows the primary override and returns it already trimmed.
  EXPECT_EQ(DefaultAccountBaseURL(), "https://main.example.test");

  // The Json conversion must write keys in this fixed order: id, name, baseUrl, chatBaseUrl,
  // officialUrl, primary.
  Json j = nodes[1];
  EXPECT_EQ(dump_json(j), R"({"id":"backup","name":"备用节点","baseUrl":"https://spare.example.test",)"
                          R"("chatBaseUrl":"https://spare.example.test/v1","officialUrl":"https://spare.example.test",)"
                          R"("primary":false})");
}

TEST(AccountNodes, OverridesMustBeHttpsOrALoopbackRelay) {
  // The built-in primary address is captured with the override unset, so each rejected case below
  // can be compared against it.
  std::string builtin;
  {
    ScopedEnv p("QUORRIN_ACCOUNT_PRIMARY_URL", std::nullopt);
    builtin = DefaultAccountBaseURL();
  }
  EXPECT_TRUE(builtin.starts_with("https://")) << builtin;
  struct Case {
    std::string value;
    bool taken;
  };
  const Case cases[] = {
      {"https://relay.example.test", true},
      {"http://127.0.0.1:8080", true},
      {"http://localhost:9", true},
      {"http://[::1]:9", true},
      {"http://127.1.2.3", true},
      {"http://relay.example.test", false},
      {"http://127.0.0.1.example.test", false},
      {"http://127.0.0.1@evil.example.test", false},
      {"ftp://127.0.0.1", false},
      {"relay.example.test", false},
      {"", false},
  };
  for (const auto& tc : cases) {
    ScopedEnv p("QUORRIN_ACCOUNT_PRIMARY_URL", tc.value);
    // The accepted values carry no trailing slash, so they are expected back exactly as given.
    EXPECT_EQ(DefaultAccountBaseURL(), tc.taken ? tc.value : builtin) << tc.value;
  }
}

TEST(AccountNodes, Lookups) {
  ScopedEnv p("QUORRIN_ACCOUNT_PRIMARY_URL", "https://main.example.test");
  ScopedEnv b("QUORRIN_ACCOUNT_BACKUP_URL", "https://spare.example.test");
  struct Case {
    std::string url;
    std::string id;  // "" = none
  };
  // Matching ignores surrounding spaces, the case of scheme and host, and any number of trailing
  // slashes. A path such as /v1 matches no node, and neither does an empty string.
  const Case cases[] = {
      {"https://main.example.test", "primary"},
      {"  HTTPS://Main.Example.Test/  ", "primary"},
      {"https://spare.example.test//", "backup"},
      {"https://main.example.test/v1", ""},
      {"", ""},
  };
  for (const auto& tc : cases) {
    auto n = NodeForBaseURL(tc.url);
    EXPECT_EQ(n ? n->id : "", tc.id) << tc.url;
  }
  EXPECT_EQ(NodeByID("backup")->baseUrl, "https://spare.example.test");
  // NodeByID compares ids case-sensitively, and an id outside the table gives nothing.
  EXPECT_FALSE(NodeByID("Backup"));
  EXPECT_FALSE(NodeByID("custom"));
}

}  // namespace
}  // namespace quorrin::account
