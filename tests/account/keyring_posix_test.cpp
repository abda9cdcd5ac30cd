// The stored login with a real Secret Service: a private D-Bus session with
// GNOME Keyring, started for this suite and ended after it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "account/secret_store.hpp"
#include "account/session.hpp"
#include "platform/process.hpp"
#include "support/private_secret_service.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace quorrin::account {
namespace {

using test::read_text;
using test::ScopedEnv;
using test::TempDir;
using test::write_text;

// One private Secret Service is shared by every test in the suite, while each test gets its own
// config directory and store handle.
class KeyringTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service = new test::PrivateSecretService();
    // When the service cannot start, ready stays false and SetUp skips each test with the reason.
    if (!service->available()) return;
    // The keyring registers on the bus, then creates and unlocks its login
    // collection, shortly after it starts: ready once an item can be stored.
    for (int i = 0; i < 200; ++i) {
      // Up to 200 tries 50 ms apart, about 10 s in all. ready is set only when the probe item is
      // both stored and removed, so no probe is left behind.
      if (auto store = SystemSecretStore(); store && store->Store("probe", "probe", "probe")) {
        ready = store->Clear("probe").has_value();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  static void TearDownTestSuite() {
    // Deleting the service ends the private session after the last test.
    delete service;
    service = nullptr;
  }

  void SetUp() override {
    // A missing service skips the test, while a service that never became ready fails it.
    if (!service->available()) GTEST_SKIP() << "no private Secret Service: " << service->reason();
    ASSERT_TRUE(ready) << "GNOME Keyring did not answer on the private bus";
    store = SystemSecretStore();
    ASSERT_NE(store, nullptr);
  }

  Json file() const {
    auto j = parse_json(read_text(path));
    // An absent or unparsable file yields an empty Json, so the checks fail instead of
    // dereferencing an empty result.
    return j ? *j : Json();
  }

  static AccountSession sample() {
    AccountSession s;
    s.baseURL = "https://relay.example.test";
    s.accessToken = "at-secret-value";
    s.refreshToken = "rt-secret-value";
    s.username = "alice";
    s.tokenId = 3;
    return s;
  }

  static inline test::PrivateSecretService* service = nullptr;
  static inline bool ready = false;
  // Declaration order matters, because members are initialised in this order: config is created
  // first, xdg then points XDG_CONFIG_HOME at it, and path names account.json under it.
  TempDir config;
  ScopedEnv xdg{"XDG_CONFIG_HOME", config.path()};
  std::string path = config.file("MirelkoVovazide/account.json");
  std::shared_ptr<SecretStore> store;
};

TEST_F(KeyringTest, StoreLookupClear) {
  auto stored = store->Store("item-1", "test item", "s3cret");
  ASSERT_TRUE(stored) << stored.error().text();
  auto got = store->Lookup("item-1");
  ASSERT_TRUE(got) << got.error().text();
  // Lookup tells an absent item (nullopt) apart from a failed call (an error).
  EXPECT_EQ(*got, std::optional<std::string>("s3cret"));
  ASSERT_TRUE(store->Store("item-1", "test item", "changed"));
  EXPECT_EQ(*store->Lookup("item-1"), std::optional<std::string>("changed"));
  ASSERT_TRUE(store->Clear("item-1"));
  EXPECT_EQ(*store->Lookup("item-1"), std::nullopt);
  // Clearing an item that is already gone still succeeds.
  EXPECT_TRUE(store->Clear("item-1"));
}

TEST_F(KeyringTest, TheFileKeepsOnlyReferences) {
  ASSERT_TRUE(SaveAccountSession(sample()));
  std::string text = read_text(path);
  // The secrets themselves must not appear anywhere in the file's text.
  EXPECT_EQ(text.find("secret-value"), std::string::npos) << text;
  Json j = file();
  std::string access = j["accessToken"], refresh = j["refreshToken"];
  EXPECT_TRUE(access.starts_with(kKeyringRef)) << access;
  EXPECT_TRUE(refresh.starts_with(kKeyringRef)) << refresh;
  // The two tokens are stored as separate items, with distinct references.
  EXPECT_NE(access, refresh);
  EXPECT_EQ(j["username"], "alice");

  auto loaded = LoadAccountSession();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->accessToken, "at-secret-value");
  EXPECT_EQ(loaded->refreshToken, "rt-secret-value");
  EXPECT_EQ(loaded->tokenId, 3);

  // A later save keeps the same items and updates them.
  AccountSession renewed = sample();
  renewed.accessToken = "at-renewed";
  ASSERT_TRUE(SaveAccountSession(renewed));
  // The access token's reference is unchanged after the second save; only the secret held by the
  // item changes.
  EXPECT_EQ(file()["accessToken"], access);
  EXPECT_EQ(LoadAccountSession()->accessToken, "at-renewed");

  // Logging out removes the items with the file.
  ASSERT_TRUE(ClearAccountSession());
  // The item name is the reference with the kKeyringRef prefix cut off.
  EXPECT_EQ(*store->Lookup(access.substr(std::string(kKeyringRef).size())), std::nullopt);
  EXPECT_FALSE(LoadAccountSession());
}

TEST_F(KeyringTest, PlainValuesMoveIntoTheKeyringAtTheNextSave) {
  write_text(path, R"({"baseURL":"https://relay.example.test","accessToken":"at-plain","refreshToken":"rt-plain",)"
                   R"("username":"alice","tokenId":5,"model":""})");
  auto loaded = LoadAccountSession();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->accessToken, "at-plain");

  // The file of plain values is read as it is; saving it rewrites both tokens as references.
  ASSERT_TRUE(SaveAccountSession(*loaded));
  EXPECT_EQ(read_text(path).find("plain"), std::string::npos);
  EXPECT_EQ(LoadAccountSession()->refreshToken, "rt-plain");
}

TEST_F(KeyringTest, AnEmptyRefreshTokenStaysEmpty) {
  AccountSession s = sample();
  s.refreshToken = "";
  ASSERT_TRUE(SaveAccountSession(s));
  // An empty token is written as an empty string, not as a reference to an empty item.
  EXPECT_EQ(file()["refreshToken"], "");
  EXPECT_EQ(LoadAccountSession()->refreshToken, "");
}

TEST_F(KeyringTest, AReferenceWhoseItemIsGoneReadsAsLoggedOut) {
  ASSERT_TRUE(SaveAccountSession(sample()));
  std::string access = file()["accessToken"];
  ASSERT_TRUE(store->Clear(access.substr(std::string(kKeyringRef).size())));
  // A reference that finds no item makes loading fail, as if there were no login.
  EXPECT_FALSE(LoadAccountSession());
}

// Last in the suite: it leaves the keyring locked.
TEST_F(KeyringTest, ALockedKeyringIsNotAskedAndGetsPlainValues) {
  platform::ProcessOptions lock;
  lock.program = "dbus-send";
  // Locks the login collection through the Secret Service's D-Bus Lock method.
  lock.args = {"--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
               "org.freedesktop.Secret.Service.Lock", "array:objpath:/org/freedesktop/secrets/collection/login"};
  lock.output = platform::OutputMode::Null;
  auto locker = platform::Process::Start(lock);
  ASSERT_TRUE(locker) << locker.error().text();
  // Waits for dbus-send to finish. The lock must succeed, so that the fallback below is really
  // what gets tested.
  auto done = (*locker)->Wait(nullptr);
  ASSERT_TRUE(done && done->success());

  // Storing would need the user to unlock the keyring: the login is kept
  // in the file instead of waiting for a prompt.
  ASSERT_TRUE(SaveAccountSession(sample()));
  EXPECT_EQ(file()["accessToken"], "at-secret-value");
  EXPECT_EQ(LoadAccountSession()->accessToken, "at-secret-value");
}

}  // namespace
}  // namespace quorrin::account
