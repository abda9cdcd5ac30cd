/*
 * Tests how the preferences file is loaded and saved. LoadPrefs returns the record together with
 * whether a valid file was read. UpdatePrefs hands that record and flag to a callback and writes
 * only when the callback returns true, while SavePrefs writes a record outright. The cases cover
 * corrupt input, the stored JSON shape, keys this code does not know, file and folder modes on
 * POSIX, concurrent writers, the sandbox cache folders and workspace resolution.
 */
#include <sys/stat.h>

#include <thread>

#include "app/prefs.hpp"
#include "fixture.hpp"
#include "support/platform_only.hpp"
#include "support/scoped_env.hpp"
#include "tools/policy.hpp"

namespace quorrin::app::test {
namespace {

class PrefsTest : public AppEnv {};

TEST_F(PrefsTest, MissingFileIsDefaults) {
  // With no file, ok is false and every field keeps its default.
  auto [p, ok] = LoadPrefs();
  EXPECT_FALSE(ok);
  EXPECT_TRUE(p.workspace.empty());
  EXPECT_TRUE(p.mcpServers.empty());
}

TEST_F(PrefsTest, CorruptFileIsDefaultsAndIsKeptAsideOnSave) {
  // A syntax error, a top level that is not an object, a wrong-typed field and a wrong-typed
  // nested field all count as not loaded.
  for (const char* bad : {"{not json", "[1,2]", R"({"workspace": 5})", R"({"mcpServers": [{"name": 1}]})"}) {
    write_text(prefs_path(), bad);
    EXPECT_FALSE(LoadPrefs().second) << bad;
  }
  write_text(prefs_path(), "{broken");
  // The callback sees loaded == false. The save keeps the unreadable text in a sibling file ending
  // ".corrupt" and writes the new record in place.
  ASSERT_TRUE(UpdatePrefs([](Prefs& p, bool loaded) {
    EXPECT_FALSE(loaded);
    p.workspace = "/w";
    return true;
  }));
  EXPECT_EQ(read_text(prefs_path() + ".corrupt"), "{broken");
  EXPECT_EQ(LoadPrefs().first.workspace, "/w");
}

TEST_F(PrefsTest, RoundTripShapeModesAndUnknownKeys) {
  write_text(prefs_path(), R"({"workspace":"/w","futureKey":{"a":1},"defaultPreset":"read-only"})");
  ASSERT_TRUE(UpdatePrefs([](Prefs& p, bool loaded) {
    EXPECT_TRUE(loaded);
    p.nodeId = "n1";
    // MCPServerPref fields in order name, command, args, env, disabled, as the dump below
    // confirms.
    p.mcpServers.push_back(MCPServerPref{"fs", "npx", {"-y", "pkg", "/w"}, {{"K", "V"}}, true});
    p.personas.push_back(Persona{"p1", "Name", "", "", "", false});
    p.activePersona = "p1";
    p.collabMode = true;
    p.readOnlyWithoutAsking.push_back({"read-only", true});
    p.sessionRules = StoredSessionRules{"workspace-write", {{"c1", {"read", "shell:pytest"}}}};
    return true;
  }));
  std::string text = read_text(prefs_path());
  EXPECT_EQ(text.substr(0, 4), "{\n  ") << "two-space indentation";
  Json j = prefs_json();
  EXPECT_EQ(j["workspace"], "/w");
  EXPECT_EQ(j["defaultPreset"], "read-only");
  // "futureKey" is not a Prefs field, yet it survives the load and save.
  EXPECT_EQ(j["futureKey"]["a"], 1) << "keys of other versions survive";
  EXPECT_EQ(j["mcpServers"][0].dump(),
            R"({"name":"fs","command":"npx","args":["-y","pkg","/w"],"env":{"K":"V"},"disabled":true})");
  // A persona whose avatar, description and prompt are empty and whose builtin flag is false is
  // stored with id and name only.
  EXPECT_EQ(j["personas"][0].dump(), R"({"id":"p1","name":"Name"})");
  EXPECT_EQ(j["collabMode"], true);
  EXPECT_EQ(j["readOnlyWithoutAsking"].dump(), R"([{"preset":"read-only","on":true}])");
  EXPECT_EQ(j["sessionRules"].dump(),
            R"({"preset":"workspace-write","conversations":[{"conversation":"c1","rules":["read","shell:pytest"]}]})");

  // Omitted-when-empty fields stay out.
  ASSERT_TRUE(SavePrefs(Prefs{}));
  j = prefs_json();
  // A default record keeps only workspace, defaultPreset and nodeId, as empty strings; every other
  // field is left out while empty or false.
  EXPECT_EQ(j.dump(), R"({"workspace":"","defaultPreset":"","nodeId":""})");

  // The mode checks below hold on POSIX only; the message gives the reason for Windows.
  QUORRIN_POSIX_ONLY("Windows keeps no mode bits; the file inherits the profile folder's access list");
  struct stat st{};
  ASSERT_EQ(::stat(prefs_path().c_str(), &st), 0);
  // 0600: read and write for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PrefsTest, ConcurrentWritersKeepEachOthersFields) {
  // 6 writers × 10 rounds make 60 updates. Each writer's key must end at 9, so each update's read,
  // change and write must not interleave with another's, or one writer's fields would overwrite
  // another's.
  constexpr int kWriters = 6, kRounds = 10;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([w] {
      for (int r = 0; r < kRounds; ++r) {
        ASSERT_TRUE(UpdatePrefs([&](Prefs& p, bool) {
          p.extra["writer" + std::to_string(w)] = r;
          // Only writer 0 sets the workspace, so its last round leaves "/w9".
          if (w == 0) p.workspace = "/w" + std::to_string(r);
          // Writer 1 replaces the whole list with one persona each round, so exactly one survives.
          if (w == 1) p.personas.assign(1, Persona{"x", std::to_string(r), "", "", "", false});
          return true;
        }));
      }
    });
  }
  for (auto& t : threads) t.join();
  auto [p, ok] = LoadPrefs();
  ASSERT_TRUE(ok);
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(p.extra["writer" + std::to_string(w)], kRounds - 1) << w;
  EXPECT_EQ(p.workspace, "/w" + std::to_string(kRounds - 1));
  ASSERT_EQ(p.personas.size(), 1u);
}

TEST_F(PrefsTest, UpdateThatDeclinesWritesNothing) {
  // A callback that returns false leaves the disk untouched; not even the file is created.
  ASSERT_TRUE(UpdatePrefs([](Prefs&, bool) { return false; }));
  EXPECT_FALSE(fs::exists(prefs_path()));
  // The folder a save creates is the owner's alone.
  ASSERT_TRUE(UpdatePrefs([](Prefs&, bool) { return true; }));
  QUORRIN_POSIX_ONLY("Windows keeps no mode bits; the folder inherits the profile folder's access list");
  struct stat st{};
  ASSERT_EQ(::stat(paths::dir(prefs_path()).c_str(), &st), 0);
  // 0700: the folder is open to its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PrefsTest, SandboxCacheDirsDefaultAndOwnList) {
  QUORRIN_POSIX_ONLY("the writable cache folders are the Landlock sandbox's; Windows confines no child yet");
  // HOME is set and XDG_CACHE_HOME is unset, so the defaults come from HOME: "/home/u/.cache" and
  // "/home/u/.npm".
  quorrin::test::ScopedEnv home("HOME", "/home/u");
  quorrin::test::ScopedEnv xdg("XDG_CACHE_HOME", std::nullopt);
  write_text(prefs_path(), R"({"workspace":"/w"})");
  auto [p, ok] = LoadPrefs();
  ASSERT_TRUE(ok);
  // A file without the key leaves the list unset, which is different from an empty list.
  EXPECT_FALSE(p.sandboxCacheDirs);
  EXPECT_EQ(SandboxCacheDirs(p), (std::vector<std::string>{"/home/u/.cache", "/home/u/.npm"}));
  {
    quorrin::test::ScopedEnv own_cache("XDG_CACHE_HOME", "/var/cache/u");
    // XDG_CACHE_HOME replaces only the first default; the npm folder still comes from HOME.
    EXPECT_EQ(SandboxCacheDirs(p), (std::vector<std::string>{"/var/cache/u", "/home/u/.npm"}));
  }
  EXPECT_EQ(PrefsToJson(p).count("sandboxCacheDirs"), 0u) << "unset stays unset";

  // The user's own list, an empty one included, is kept as written; "~/"
  // becomes the home folder only where it is used, and a relative entry
  // counts for nothing.
  write_text(prefs_path(), R"({"sandboxCacheDirs":["~/.cargo/registry","/opt/cache","relative"]})");
  p = LoadPrefs().first;
  EXPECT_EQ(SandboxCacheDirs(p), (std::vector<std::string>{"~/.cargo/registry", "/opt/cache", "relative"}));
  // Expansion happens here and not on load: "~/" becomes HOME, and a relative entry expands to "".
  EXPECT_EQ(tools::ExpandCacheDir("~/.cargo/registry"), "/home/u/.cargo/registry");
  EXPECT_EQ(tools::ExpandCacheDir("relative"), "");
  EXPECT_EQ(PrefsToJson(p)["sandboxCacheDirs"].dump(), R"(["~/.cargo/registry","/opt/cache","relative"])");
  write_text(prefs_path(), R"({"sandboxCacheDirs":[]})");
  // An explicit empty list stays empty instead of falling back to the defaults.
  EXPECT_TRUE(SandboxCacheDirs(LoadPrefs().first).empty());

  // A string in place of the list, or a list entry that is not a string, makes the whole file
  // invalid.
  for (const char* bad : {R"({"sandboxCacheDirs":"~/.cache"})", R"({"sandboxCacheDirs":[1]})"}) {
    write_text(prefs_path(), bad);
    EXPECT_FALSE(LoadPrefs().second) << bad;
  }
}

TEST_F(PrefsTest, ResolveWorkspace) {
  // An empty workspace resolves to empty, with no error.
  EXPECT_EQ(*ResolveWorkspace(""), "");
  // "sub/.." collapses, giving back the workspace itself.
  EXPECT_EQ(*ResolveWorkspace(workspace_ + "/sub/.."), workspace_);
  auto missing = ResolveWorkspace(workspace_ + "/nope");
  ASSERT_FALSE(missing);
  // A missing path fails with the stat error text, built around the path from in_workspace.
  EXPECT_EQ(missing.error().text(), "stat " + in_workspace("nope") + ": No such file or directory");
  write_text(workspace_ + "/file.txt", "x");
  auto file = ResolveWorkspace(workspace_ + "/file.txt");
  ASSERT_FALSE(file);
  // A path that exists but is a regular file is rejected as "invalid argument".
  EXPECT_EQ(file.error().text(), "workspace " + in_workspace("file.txt") + ": invalid argument");
}

}  // namespace
}  // namespace quorrin::app::test
