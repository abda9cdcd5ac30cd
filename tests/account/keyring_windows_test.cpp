// The stored login with the Windows Credential Manager: the tokens live as
// generic credentials of the user, the file keeps only references to them.
#include <gtest/gtest.h>

#include "account/secret_store.hpp"
#include "account/session.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace quorrin::account {
namespace {

using test::read_text;
using test::ScopedEnv;
using test::TempDir;

// Each test points APPDATA at its own temporary directory, so the account file is written there.
// The credentials themselves go to the Credential Manager of the user running the tests.
class CredentialManagerTest : public ::testing::Test {
 protected:
  // Fails each test when no secret store is available on this system.
  void SetUp() override { ASSERT_NE(store, nullptr); }

  Json file() const {
    auto j = parse_json(read_text(path));
    return j ? *j : Json();
  }

  TempDir config;
  ScopedEnv appdata{"APPDATA", config.path()};
  // Built after config and appdata, because members are initialised in declaration order.
  std::string path = config.file("MirelkoVovazide/account.json");
  std::shared_ptr<SecretStore> store = SystemSecretStore();
};

TEST_F(CredentialManagerTest, StoreLookupClear) {
  // A secret with text beyond ASCII comes back byte for byte.
  const std::string secret = "s3cret-\xE5\xAF\x86\xE9\x92\xA5";
  auto stored = store->Store("item-1", "test item", secret);
  ASSERT_TRUE(stored) << stored.error().text();
  auto got = store->Lookup("item-1");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, std::optional<std::string>(secret));
  // Storing under an existing name replaces that item's secret.
  ASSERT_TRUE(store->Store("item-1", "test item", "changed"));
  EXPECT_EQ(*store->Lookup("item-1"), std::optional<std::string>("changed"));
  ASSERT_TRUE(store->Clear("item-1"));
  EXPECT_EQ(*store->Lookup("item-1"), std::nullopt);
  // Clearing an absent item still succeeds.
  EXPECT_TRUE(store->Clear("item-1"));
}

TEST_F(CredentialManagerTest, TheFileKeepsOnlyReferences) {
  AccountSession s;
  s.baseURL = "https://relay.example.test";
  s.accessToken = "at-secret-value";
  s.refreshToken = "rt-secret-value";
  s.username = "alice";
  s.tokenId = 3;
  ASSERT_TRUE(SaveAccountSession(s));
  std::string text = read_text(path);
  // No token text may appear anywhere in the file.
  EXPECT_EQ(text.find("secret-value"), std::string::npos) << text;
  std::string access = file()["accessToken"];
  EXPECT_TRUE(access.starts_with(kKeyringRef)) << access;

  auto loaded = LoadAccountSession();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->accessToken, "at-secret-value");
  EXPECT_EQ(loaded->refreshToken, "rt-secret-value");

  ASSERT_TRUE(ClearAccountSession());
  // The credential's name is the reference without the kKeyringRef prefix, and it must be gone
  // after logout.
  EXPECT_EQ(*store->Lookup(access.substr(std::string(kKeyringRef).size())), std::nullopt);
  EXPECT_FALSE(LoadAccountSession());
}

}  // namespace
}  // namespace quorrin::account
