// The page's stored records in a real configuration folder: through the
// operations the page calls, across a restart, with bad names, oversized
// records, two writers, a failing write and the one-time import.
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "app/page_store.hpp"
#include "app_fixture.hpp"
#include "support/platform_only.hpp"

namespace quorrin::app::test {
namespace {

// Keys of values the page stores; records under these two hold apiKey fields that the store keeps
// out of the value files.
const char* const kSettings = "mirelko.settings.v1";
const char* const kProviders = "mirelko.providers.v1";

// A minimal conversation with one user message. The title "标题 <id>" is what a rejection names, and
// updatedAt decides which copy wins on import.
Json conversation(const std::string& id, const std::string& text, double updatedAt = 1) {
  return Json{{"id", id},
              {"title", "标题 " + id},
              {"createdAt", 1},
              {"updatedAt", updatedAt},
              {"messages", Json::array({{{"id", "m1"}, {"role", "user"}, {"content", text}, {"createdAt", 1}}})}};
}

// The content of the first message, the only one conversation() creates.
std::string text_of(const Json& conv) { return conv["messages"][0]["content"]; }

// A keyring in memory: what a Secret Service would hold.
class MemoryKeyring final : public account::SecretStore {
 public:
  // The label argument is ignored; secrets are kept by id, and a repeated Store with the same id
  // overwrites the earlier secret.
  Status Store(const std::string& id, const std::string&, const std::string& secret) override {
    std::lock_guard lock(mu);
    items[id] = secret;
    return {};
  }
  // An unknown id is not an error: it yields an empty optional, so a lookup of a missing key
  // succeeds.
  Result<std::optional<std::string>> Lookup(const std::string& id) override {
    std::lock_guard lock(mu);
    auto it = items.find(id);
    if (it == items.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  // Erasing an id that is not held is a no-op and still succeeds.
  Status Clear(const std::string& id) override {
    std::lock_guard lock(mu);
    items.erase(id);
    return {};
  }
  // Serialises Store, Lookup and Clear; the test reads items directly only after the store calls
  // have returned.
  std::mutex mu;
  std::map<std::string, std::string> items;
};

class PageStoreTest : public AppTest {
 protected:
  // The folder holding value files, conversations, order.json and secrets.json, under the
  // configuration directory.
  std::string page_dir() const { return paths::join(config_.path(), "MirelkoVovazide", "page"); }
  std::string conv_file(const std::string& id) const { return paths::join(page_dir(), "conversations", id + ".json"); }

  // A fresh App on the same folder: what a restart (or the other face) sees.
  Json reload() {
    // A second App on the same policy reads everything back from disk, the way a restart would; a
    // failed load is reported but its value is still returned.
    App other(policy_);
    auto r = Call(other, "LoadPageData", Json::array());
    EXPECT_TRUE(r.ok()) << *r.rejection;
    return r.value;
  }

  // SaveConversations takes the page's full order first, then only the conversations that changed.
  CallResult save(const Json& order, const Json& changed) {
    return call("SaveConversations", Json::array({order, changed}));
  }
};

TEST_F(PageStoreTest, RecordsSurviveARestartAndKeysStayOutOfTheFiles) {
  Json settings{{"baseURL", "https://api.example.test/v1"}, {"apiKey", "sk-settings"}, {"model", "m"}};
  Json providers = Json::array({{{"id", "p1"}, {"name", "One"}, {"apiKey", "sk-one"}},
                                {{"id", "p2"}, {"name", "Two"}, {"apiKey", ""}}});
  ASSERT_TRUE(call("SavePageValue", Json::array({kSettings, settings})).ok());
  ASSERT_TRUE(call("SavePageValue", Json::array({kProviders, providers})).ok());
  ASSERT_TRUE(call("SavePageValue", Json::array({"mirelko.active.v1", "c2"})).ok());
  // The order [c2, c1] differs from the order of the changed list, so the reload below shows which
  // one decides.
  auto r = save(Json::array({"c2", "c1"}), Json::array({conversation("c1", "一"), conversation("c2", "二")}));
  ASSERT_TRUE(r.ok()) << *r.rejection;

  Json loaded = reload();
  EXPECT_EQ(loaded["values"][kSettings], settings);
  EXPECT_EQ(loaded["values"][kProviders], providers);
  EXPECT_EQ(loaded["values"]["mirelko.active.v1"], "c2");
  ASSERT_EQ(loaded["conversations"].size(), 2u);
  EXPECT_EQ(loaded["conversations"][0]["id"], "c2") << "the page's order";
  EXPECT_EQ(text_of(loaded["conversations"][1]), "一");
  // "problems" appears only when some file could not be read.
  EXPECT_FALSE(loaded.contains("problems"));

  // No key in a value file or a conversation; the secrets file is the
  // user's alone.
  for (const auto& entry : fs::recursive_directory_iterator(page_dir())) {
    if (!entry.is_regular_file() || entry.path().filename() == "secrets.json") continue;
    std::string text = read_text(entry.path().string());
    EXPECT_EQ(text.find("sk-"), std::string::npos) << entry.path();
  }

  // A cleared key is gone from the secrets file too.
  settings["apiKey"] = "";
  ASSERT_TRUE(call("SavePageValue", Json::array({kSettings, settings})).ok());
  EXPECT_EQ(read_text(paths::join(page_dir(), "secrets.json")).find("sk-settings"), std::string::npos);
  EXPECT_EQ(reload()["values"][kProviders][0]["apiKey"], "sk-one");

  QUORRIN_POSIX_ONLY("Windows keeps no mode bits; the file inherits the profile folder's access list");
  struct stat st {};
  ASSERT_EQ(::stat(paths::join(page_dir(), "secrets.json").c_str(), &st), 0);
  // 0600 leaves read and write to the owner and no access to group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The store is built directly, with a folder getter and a keyring getter. With a keyring, each
// non-empty key becomes one item (two here), and secrets.json holds "keyring:" references instead
// of keys. Load swaps the references back, so the providers compare equal, keys included.
TEST_F(PageStoreTest, KeysGoToTheKeyringWhenThereIsOne) {
  auto keyring = std::make_shared<MemoryKeyring>();
  PageStore store([this] { return paths::join(config_.path(), "MirelkoVovazide"); }, [&] { return keyring; });
  Json providers = Json::array({{{"id", "p1"}, {"name", "One"}, {"apiKey", "sk-one"}},
                                {{"id", "p2"}, {"name", "Two"}, {"apiKey", "sk-two"}}});
  ASSERT_TRUE(store.SaveValue(kProviders, providers));
  EXPECT_EQ(keyring->items.size(), 2u);
  std::string file = read_text(paths::join(page_dir(), "secrets.json"));
  EXPECT_EQ(file.find("sk-"), std::string::npos) << file;
  EXPECT_NE(file.find("keyring:"), std::string::npos) << file;
  auto loaded = store.Load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->values[kProviders], providers);

  // A provider removed takes its keyring item with it.
  providers.erase(1);
  ASSERT_TRUE(store.SaveValue(kProviders, providers));
  EXPECT_EQ(keyring->items.size(), 1u);
  EXPECT_EQ(keyring->items.begin()->second, "sk-one");
}

TEST_F(PageStoreTest, NamesFromThePageCannotLeaveTheFolder) {
  struct Case {
    std::string id;
    bool ok;
  };
  // Letters, digits, '-' and '_' pass; a separator, a leading dot, an extension, a space, the
  // empty string, a 129-character id and non-ASCII letters are each refused.
  const std::vector<Case> cases = {
      {"0b5c9a3e-1f2d-4e6a-9c1b-2f3e4d5a6b7c", true},
      {"lx3k9a-4fj2kq1z", true},
      {"seed_main", true},
      {"../escape", false},
      {"a/b", false},
      {"..", false},
      {".hidden", false},
      {"x.json", false},
      {"a b", false},
      {"", false},
      {std::string(129, 'a'), false},
      {"名字", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Each accepted id is saved and then deleted, and DeleteConversations must accept or refuse
    // exactly the same ids as SaveConversations.
    auto r = save(Json::array({c.id}), Json::array({conversation(c.id, "x")}));
    EXPECT_EQ(r.ok(), c.ok) << (r.ok() ? "" : *r.rejection);
    if (!c.ok) {
      EXPECT_NE(r.rejection->find("不合规"), std::string::npos) << *r.rejection;
    }
    auto d = call("DeleteConversations", Json::array({Json::array({c.id})}));
    EXPECT_EQ(d.ok(), c.ok);
  }
  // Nothing was written beside the page's own folders.
  for (const auto& entry : fs::recursive_directory_iterator(config_.path())) {
    if (!entry.is_regular_file()) continue;
    // Relative to the page folder, any file written outside it would start with "..", and a stray
    // file at the top would be neither order.json nor under conversations/.
    std::string rel = fs::relative(entry.path(), page_dir()).string();
    EXPECT_TRUE(rel == "order.json" || rel.starts_with("conversations/")) << entry.path();
  }
  // Value keys are checked too, and an item of the changed list that is not a conversation object
  // refuses the whole call.
  EXPECT_FALSE(call("SavePageValue", Json::array({"../prefs", 1})).ok());
  EXPECT_FALSE(call("SaveConversations", Json::array({Json::array(), Json::array({"not a conversation"})})).ok());
}

TEST_F(PageStoreTest, AnOversizedConversationFailsAloneAndKeepsItsOldFile) {
  // "small" is listed in the order but not written yet; only "big" exists on disk, holding "old
  // text".
  ASSERT_TRUE(save(Json::array({"big", "small"}), Json::array({conversation("big", "old text")})).ok());
  // Text of exactly kMaxConversationBytes characters, plus the JSON around it, puts the record
  // over the limit.
  Json big = conversation("big", std::string(kMaxConversationBytes, 'x'));
  auto r = save(Json::array({"big", "small"}), Json::array({big, conversation("small", "kept")}));
  ASSERT_FALSE(r.ok());
  // The rejection names the conversation by its title and mentions the limit; the other
  // conversation in the same call is still written.
  EXPECT_NE(r.rejection->find("对话「标题 big」"), std::string::npos) << r.rejection->substr(0, 300);
  EXPECT_NE(r.rejection->find("上限"), std::string::npos);
  Json loaded = reload();
  ASSERT_EQ(loaded["conversations"].size(), 2u);
  EXPECT_EQ(text_of(loaded["conversations"][0]), "old text");
  EXPECT_EQ(text_of(loaded["conversations"][1]), "kept");
}

// The fault hook is asked at each named step of an atomic write; only "rename" fails, so the
// temporary file gets written and must then be cleaned up.
std::optional<Error> fail_rename(const char* step) {
  if (std::string(step) == "rename") return Error("rename: no space left on device");
  return std::nullopt;
}

TEST_F(PageStoreTest, AFailedWriteKeepsTheOldFile) {
  ASSERT_TRUE(save(Json::array({"c1"}), Json::array({conversation("c1", "before")})).ok());
  // The hook is removed straight after the one save, so the reload below and later tests write
  // normally.
  set_atomic_write_fault_for_test(fail_rename);
  auto r = save(Json::array({"c1"}), Json::array({conversation("c1", "after")}));
  set_atomic_write_fault_for_test(nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.rejection->find("no space left"), std::string::npos) << *r.rejection;
  EXPECT_EQ(text_of(reload()["conversations"][0]), "before");
  // Only c1.json may remain in the folder: the temporary copy written before the failed rename
  // must be gone.
  for (const auto& e : fs::directory_iterator(paths::dir(conv_file("c1"))))
    EXPECT_EQ(e.path().filename(), "c1.json") << "no temporary file is left";
}

TEST_F(PageStoreTest, TwoWritersOnOneFolderLeaveWholeFiles) {
  // The window and `serve` at once: each replaces whole files, the last
  // writer of a file wins, and neither removes what the other wrote.
  App second(policy_);
  // Guards failed, which keeps only the first rejection seen by either thread.
  std::mutex mu;
  std::string failed;
  auto writer = [&](App& app, const std::string& own, const std::string& tag) {
    for (int i = 0; i < 40; ++i) {
      // The 20000-character tail makes each write large enough for the two writers' file writes to
      // overlap.
      Json changed = Json::array({conversation("shared", tag + std::to_string(i) + std::string(20000, 'y')),
                                  conversation(own, tag)});
      // Each writer saves the order [own, shared], so whichever writes order.json last leaves the
      // other's id out of it; the reload must still find all three conversations.
      auto r = Call(app, "SaveConversations", Json::array({Json::array({own, "shared"}), changed}));
      if (!r.ok()) {
        std::lock_guard lock(mu);
        if (failed.empty()) failed = *r.rejection;
      }
    }
  };
  std::thread a([&] { writer(*app_, "from-a", "a"); });
  std::thread b([&] { writer(second, "from-b", "b"); });
  a.join();
  b.join();
  EXPECT_EQ(failed, "");
  Json loaded = reload();
  std::set<std::string> ids;
  for (const auto& c : loaded["conversations"]) ids.insert(c["id"]);
  EXPECT_EQ(ids, (std::set<std::string>{"from-a", "from-b", "shared"}));
  for (const auto& c : loaded["conversations"]) {
    if (c["id"] != "shared") continue;
    std::string text = text_of(c);
    // The last save of each writer uses index 39, so the surviving text must begin "a39" or "b39";
    // a file mixed from both writers would fail to parse and show up under "problems".
    EXPECT_TRUE(text.starts_with("a39") || text.starts_with("b39")) << text.substr(0, 10);
  }
  EXPECT_FALSE(loaded.contains("problems"));
}

// The host holds settings plus "newer" at updatedAt 50 and "older" at 10. From the page, the
// settings key already present on the host is kept as the host's, and the missing favourites key
// is taken. "newer" at 40 < 50 keeps the host copy, "older" at 20 > 10 takes the page copy, and
// "only-page" is added.
TEST_F(PageStoreTest, ImportTakesOnlyWhatIsMissingOrOlder) {
  ASSERT_TRUE(call("SavePageValue", Json::array({kSettings, Json{{"model", "host-model"}}})).ok());
  ASSERT_TRUE(save(Json::array({"newer", "older"}),
                   Json::array({conversation("newer", "host newer", 50), conversation("older", "host older", 10)}))
                  .ok());
  Json values{{kSettings, Json{{"model", "page-model"}}}, {"mirelko.modelFavourites.v1", Json::array({"p::m"})}};
  Json convs = Json::array({conversation("newer", "page stale", 40), conversation("older", "page fresh", 20),
                            conversation("only-page", "page only", 30)});
  auto r = call("ImportPageData", Json::array({values, convs}));
  ASSERT_TRUE(r.ok()) << *r.rejection;
  EXPECT_EQ(r.value["values"][kSettings]["model"], "host-model");
  EXPECT_EQ(r.value["values"]["mirelko.modelFavourites.v1"], Json::array({"p::m"}));
  std::map<std::string, std::string> texts;
  for (const auto& c : r.value["conversations"]) texts[c["id"]] = text_of(c);
  EXPECT_EQ(texts, (std::map<std::string, std::string>{
                       {"newer", "host newer"}, {"older", "page fresh"}, {"only-page", "page only"}}));
  // One unknown value key refuses the whole import.
  EXPECT_FALSE(call("ImportPageData", Json::array({Json{{"unknown.key", 1}}, Json::array()})).ok());
}

TEST_F(PageStoreTest, AnUnreadableFileIsNamedAndTheRestLoads) {
  ASSERT_TRUE(save(Json::array({"good"}), Json::array({conversation("good", "fine")})).ok());
  // Neither this file nor models.json below parses, so each yields one entry under "problems"
  // while "good" still loads.
  write_text(conv_file("broken"), "{ not json");
  fs::create_directories(paths::join(page_dir(), "values"));
  write_text(paths::join(page_dir(), "values", "models.json"), "[");
  Json loaded = reload();
  ASSERT_EQ(loaded["conversations"].size(), 1u);
  EXPECT_EQ(loaded["conversations"][0]["id"], "good");
  ASSERT_EQ(loaded["problems"].size(), 2u) << loaded["problems"].dump();
  EXPECT_TRUE(fs::exists(conv_file("broken"))) << "an unreadable file is left for the user";
}

}  // namespace
}  // namespace quorrin::app::test
