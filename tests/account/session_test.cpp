// account.json without a keyring: the file's shape, its modes, what loads
// and what does not.
#include "account/session.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/native_path.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"
#include "support/platform_only.hpp"

namespace quorrin::account {
namespace {

using test::read_text;
using test::ScopedEnv;
using test::TempDir;
using test::write_text;

// Keeps only the permission bits, and returns 0 when stat fails, so a missing path fails the mode
// checks instead of reading garbage.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

class SessionTest : public ::testing::Test {
 protected:
  TempDir config;
  // The configuration root points at the temporary folder, so the session file resolves to
  // MirelkoVovazide/account.json inside it.
  ScopedEnv config_home{test::ConfigRootVariable(), config.path()};
  // No session bus: the default keyring is none, whatever the machine has.
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  ScopedEnv run{"XDG_RUNTIME_DIR", std::nullopt};
  std::string dir = test::Native(config.file("MirelkoVovazide"));
  std::string path = test::Native(config.file("MirelkoVovazide/account.json"));

  // model is set here, yet the saved file and the loaded record both hold an empty model, so the
  // model is not persisted.
  static AccountSession sample() {
    AccountSession s;
    s.baseURL = "https://relay.example.test";
    s.accessToken = "at-123";
    s.refreshToken = "rt-456";
    s.username = "alice";
    s.tokenId = 9;
    s.model = "ignored";
    return s;
  }
};

// The saved file is two-space indented JSON with keys in this fixed order. The folder must be 0700
// and the file 0600 on POSIX.
TEST_F(SessionTest, WritesTheWholeRecordOwnerOnly) {
  ASSERT_EQ(AccountSessionPath(), path);
  // Windows always has its Credential Manager, the default keyring there:
  // the file's own shape is checked without one.
  const bool windows = test::OnWindows();
  ASSERT_TRUE(windows ? SaveAccountSession(sample(), nullptr) : SaveAccountSession(sample()));
  EXPECT_EQ(read_text(path), R"({
  "baseURL": "https://relay.example.test",
  "accessToken": "at-123",
  "refreshToken": "rt-456",
  "username": "alice",
  "tokenId": 9,
  "model": ""
})");
  if (!windows) {  // (Windows has no such modes)
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
  }

  auto loaded = windows ? LoadAccountSession(nullptr) : LoadAccountSession();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->baseURL, "https://relay.example.test");
  EXPECT_EQ(loaded->accessToken, "at-123");
  EXPECT_EQ(loaded->refreshToken, "rt-456");
  EXPECT_EQ(loaded->username, "alice");
  EXPECT_EQ(loaded->tokenId, 9);
  EXPECT_EQ(loaded->model, "");
}

TEST_F(SessionTest, AnExistingLooserFileBecomesOwnerOnly) {
  QUORRIN_POSIX_ONLY("checks POSIX file modes");
  // A file that already exists with 0644 must be tightened to 0600 by the save, not left as it
  // was.
  write_text(path, "{}");
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(SaveAccountSession(sample()));
  EXPECT_EQ(modeOf(path), 0600u);
}

TEST_F(SessionTest, WhatDoesNotLoad) {
  // In order: an empty access token, no tokens at all, a string tokenId, an array, broken JSON, an
  // empty file. After these, the file is removed so the missing-file case is checked last.
  const char* cases[] = {
      R"({"baseURL":"https://x","accessToken":"","refreshToken":"rt"})",
      R"({"baseURL":"https://x"})",
      R"({"accessToken":"at","tokenId":"nine"})",
      R"(["accessToken"])",
      "{not json",
      "",
  };
  for (const char* text : cases) {
    write_text(path, text);
    EXPECT_FALSE(LoadAccountSession()) << text;
  }
  ::unlink(path.c_str());
  EXPECT_FALSE(LoadAccountSession());
}

TEST_F(SessionTest, AReferenceWithoutKeyringReadsAsLoggedOut) {
  // Token values starting with "keyring:" are references. With no session bus there is no keyring
  // to resolve them, so the load yields nothing rather than the reference text.
  write_text(path, R"({"baseURL":"https://x","accessToken":"keyring:0123","refreshToken":"keyring:4567"})");
  EXPECT_FALSE(LoadAccountSession());
}

TEST_F(SessionTest, ClearDeletesAndToleratesAMissingFile) {
  ASSERT_TRUE(SaveAccountSession(sample()));
  ASSERT_TRUE(ClearAccountSession());
  EXPECT_FALSE(std::filesystem::exists(path));
  // Clearing again, with the file already gone, still succeeds.
  EXPECT_TRUE(ClearAccountSession());
}

TEST_F(SessionTest, UnknownConfigurationFolder) {
  QUORRIN_POSIX_ONLY("Windows always has a configuration folder: %APPDATA%, else the profile's AppData\\Roaming");
  ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
  // With XDG_CONFIG_HOME unset and HOME relative, no folder can be determined: the path is empty,
  // the save fails with this message, and nothing loads.
  ScopedEnv no_home("HOME", "relative/home");
  EXPECT_EQ(AccountSessionPath(), "");
  auto saved = SaveAccountSession(sample());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "无法确定配置目录");
  EXPECT_FALSE(LoadAccountSession());
}

TEST_F(SessionTest, AFolderThatCannotBeMadeFailsTheSave) {
  // A plain file where the folder should be makes creating the folder fail, so the save fails and
  // nothing is left to load.
  write_text(dir, "a file where the folder should be");
  auto saved = SaveAccountSession(sample());
  ASSERT_FALSE(saved);
  EXPECT_FALSE(LoadAccountSession());
}

}  // namespace
}  // namespace quorrin::account
