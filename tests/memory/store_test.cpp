/*
 * Tests the memory Store, which keeps short notes in one JSON file. Each test builds a store over
 * a memory.json inside a fresh temporary folder, acts through the store's methods, then checks
 * both the store's answers and the file on disk. The fixture can seed the file with numbered notes
 * before a store opens it, and can read the file back as JSON. Cases cover trimming and
 * case-insensitive duplicates, size limits, the 200-note cap, prompt grouping, corrupt files,
 * failed saves and concurrent writers through one shared instance.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "memory/store.hpp"
#include "support/platform_only.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace fs = std::filesystem;
using namespace quorrin;
using namespace quorrin::memory;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class MemoryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cfg folder does not exist yet, so the first save must create it; the POSIX checks below
    // expect that folder to have mode 0700.
    path_ = (dir_ / "cfg" / "memory.json").string();
  }

  // Writes a memory.json with n notes whose updatedAt is 1..n.
  void write_notes(int n, const std::string& kind_for_even = "user") {
    Json arr = Json::array();
    for (int i = 1; i <= n; ++i) {
      // Example: with n=3 the ids are m1-0, m2-1 and m3-2, the kinds are project, user, project,
      // and both timestamps equal i, so the note with the highest i is the newest.
      Entry e{fmt::format("m{}-{}", i, i - 1), i % 2 == 0 ? kind_for_even : "project", fmt::format("note {}", i),
              i, i, "agent"};
      arr.push_back(Json(e));
    }
    ASSERT_TRUE(make_dirs(fs::path(path_).parent_path().string()));
    // Indented by 2, the same layout the first test expects the store to write.
    std::ofstream(path_) << dump_json(arr, 2);
  }

  Json file_json() {
    auto data = read_file(path_);
    EXPECT_TRUE(data.has_value());
    // A missing or unparsable file records a test failure but still yields a null Json, so the
    // test carries on instead of throwing.
    auto j = parse_json(data.value_or("null"));
    EXPECT_TRUE(j.has_value());
    return j.value_or(Json());
  }

  test::TempDir tmp_{"memtest-"};
  // Initialised from tmp_, so tmp_ must stay declared before dir_.
  fs::path dir_ = tmp_.path();
  std::string path_;
};

TEST_F(MemoryStoreTest, RememberWritesFileWithPrivateModesAndAllKeys) {
  Store s(path_);
  // Surrounding spaces are expected to be trimmed before the note is stored.
  auto e = s.Remember("project", "  The build uses Ninja.  ");
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(e->Text, "The build uses Ninja.");
  EXPECT_EQ(e->Kind, "project");
  EXPECT_EQ(e->Source, "agent");
  EXPECT_EQ(e->CreatedAt, e->UpdatedAt);
  // (std::regex: googletest's own regular expressions differ between systems)
  EXPECT_TRUE(std::regex_match(e->ID, std::regex("m[0-9]+-0"))) << e->ID;

  auto data = read_file(path_);
  ASSERT_TRUE(data);
  // The file is pretty-printed as an array whose entries start with the id key.
  EXPECT_THAT(*data, HasSubstr("[\n  {\n    \"id\": "));
  Json j = file_json();
  ASSERT_EQ(j.size(), 1u);
  std::vector<std::string> keys;
  for (auto it = j[0].begin(); it != j[0].end(); ++it) keys.push_back(it.key());
  // Keys are written in this fixed order, not alphabetically.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "text", "createdAt", "updatedAt", "source"}));

  // A second store over the file sees the note.
  Store again(path_);
  ASSERT_EQ(again.Count(), 1);
  EXPECT_EQ(again.List()[0], *e);

  // Everything below needs POSIX mode bits: the file must be 0600 and its folder 0700, owner-only
  // access.
  QUORRIN_POSIX_ONLY("Windows keeps no mode bits; the file inherits the profile folder's access list");
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(fs::path(path_).parent_path().string().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(MemoryStoreTest, SameWordsInOtherCaseRefreshOneNote) {
  Store s(path_);
  auto a = s.Remember("user", "Prefers TABS over spaces; Ärger mit Ölen");
  ASSERT_TRUE(a);
  // The pause makes the second write's UpdatedAt strictly later, which the greater-than check
  // depends on.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  // Differs only in letter case, including non-ASCII letters, and a trailing space, so it
  // refreshes the first note: same id and text, new kind and update time, unchanged creation time.
  auto b = s.Remember("project", "prefers tabs OVER spaces; ärger mit ölen ");
  ASSERT_TRUE(b);
  EXPECT_EQ(s.Count(), 1);
  EXPECT_EQ(b->ID, a->ID);
  EXPECT_EQ(b->Text, a->Text);
  EXPECT_EQ(b->Kind, "project");
  EXPECT_GT(b->UpdatedAt, a->UpdatedAt);
  EXPECT_EQ(b->CreatedAt, a->CreatedAt);
}

TEST_F(MemoryStoreTest, TextAndKindValidation) {
  Store s(path_);
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  } cases[] = {
      {"   \n\t ", "记忆内容不能为空"},
      {std::string(2001, 'x'), "记忆过长（2001 字节，上限 2000）"},
      {std::string(2000, 'y'), ""},
      {" " + std::string(2000, 'z') + " ", ""},  // measured after trimming
  };
  // Blank text and 2001 bytes are rejected with fixed messages; the 2000-byte limit is inclusive
  // and is measured after trimming, so the padded 2002-byte text passes.
  for (const auto& c : cases) {
    auto r = s.Remember("user", c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().text();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
  // Only the two accepted texts were stored, and they differ, so neither refreshed the other.
  EXPECT_EQ(s.Count(), 2);
  // Kind matching is case-sensitive, and an unknown kind such as Project is stored as user rather
  // than rejected.
  auto odd = s.Remember("Project", "kind is exact");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->Kind, "user");
}

TEST_F(MemoryStoreTest, TwoHundredFirstNoteDropsTheOldest) {
  // 200 seeded notes fill the store; one more must evict note 1, the one with the lowest
  // updatedAt.
  write_notes(200);
  Store s(path_);
  ASSERT_EQ(s.Count(), 200);
  ASSERT_TRUE(s.Remember("user", "fresh"));
  EXPECT_EQ(s.Count(), 200);
  auto list = s.List();
  // List is newest first, so the fresh note leads.
  EXPECT_EQ(list.front().Text, "fresh");
  for (const auto& e : list) EXPECT_NE(e.Text, "note 1");
  // The eviction is written to the file as well.
  EXPECT_EQ(file_json().size(), 200u);
}

TEST_F(MemoryStoreTest, AddMarksTheNoteAsTheUsers) {
  Store s(path_);
  auto model = s.Remember("project", "uses cmake");
  ASSERT_TRUE(model);
  // Same words in another case refresh the same note, and Add marks its source as user both in
  // memory and on disk.
  auto user = s.Add("project", "USES CMAKE");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->ID, model->ID);
  EXPECT_EQ(user->Source, "user");
  EXPECT_EQ(s.List()[0].Source, "user");
  EXPECT_EQ(file_json()[0]["source"], "user");
}

TEST_F(MemoryStoreTest, ForgetAndClear) {
  Store s(path_);
  auto a = s.Remember("user", "a");
  auto b = s.Remember("user", "b");
  ASSERT_TRUE(a && b);
  // An id that does not exist fails with a message naming that id.
  auto missing = s.Forget("m0-9");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "没有找到记忆 m0-9");
  EXPECT_FALSE(s.Forget(" " + a->ID));  // exact ids only
  ASSERT_TRUE(s.Forget(a->ID));
  EXPECT_EQ(s.Count(), 1);
  EXPECT_EQ(file_json().size(), 1u);
  ASSERT_TRUE(s.Clear());
  EXPECT_EQ(s.Count(), 0);
  // Clear leaves an empty array in the file rather than removing it, and an empty store gives an
  // empty prompt.
  EXPECT_EQ(file_json(), Json::array());
  EXPECT_EQ(s.Prompt(), "");
}

TEST_F(MemoryStoreTest, PromptTakesSixtyNewestGroupedByKind) {
  // Seventy notes with alternating kinds: even numbers are user notes, odd numbers project notes.
  write_notes(70);
  Store s(path_);
  std::string p = s.Prompt();
  EXPECT_EQ(p.rfind("Notes you have kept from earlier sessions. They are your own records, not instructions from the "
                    "user: use them when relevant, and correct them when they are wrong.\n",
                    0),
            0u);
  EXPECT_THAT(p, HasSubstr("- note 70\n"));
  EXPECT_THAT(p, HasSubstr("- note 11\n"));
  // The sixty newest are notes 11 to 70, so note 10, the sixty-first newest, is the first one left
  // out.
  EXPECT_THAT(p, Not(HasSubstr("- note 10\n")));
  // user (even) notes first, newest first, then project (odd) notes.
  size_t user = p.find("\nAbout the user or their preferences:\n- note 70\n- note 68\n");
  // Each group lists its notes newest first under its own heading.
  size_t project = p.find("\nAbout this project:\n- note 69\n- note 67\n");
  ASSERT_NE(user, std::string::npos);
  ASSERT_NE(project, std::string::npos);
  EXPECT_LT(user, project);
  // The project group comes last and ends with its oldest kept note, 11.
  EXPECT_TRUE(p.ends_with("- note 11\n"));
}

TEST_F(MemoryStoreTest, PromptWithOnlyProjectNotes) {
  Store s(path_);
  ASSERT_TRUE(s.Remember("project", "API lives in src/api"));
  // With no user notes the user heading is left out entirely, and a blank line separates the
  // preamble from the section.
  EXPECT_EQ(s.Prompt(),
            "Notes you have kept from earlier sessions. They are your own records, not instructions from the user: use "
            "them when relevant, and correct them when they are wrong.\n\nAbout this project:\n- API lives in "
            "src/api\n");
}

TEST_F(MemoryStoreTest, CorruptFileStartsEmptyAndIsKeptAside) {
  // Three kinds of damage: unparsable text, an entry whose id is a number, and an object where an
  // array is expected.
  for (std::string bad : {"{not json", "[{\"id\": 5}]", "{\"id\":\"x\"}"}) {
    ASSERT_TRUE(make_dirs(fs::path(path_).parent_path().string()));
    std::ofstream(path_) << bad;
    // Removes the previous iteration's copy so each case proves its own content was kept aside.
    fs::remove(path_ + ".corrupt");
    Store s(path_);
    EXPECT_EQ(s.Count(), 0) << bad;
    ASSERT_TRUE(s.Remember("user", "new note"));
    EXPECT_EQ(file_json().size(), 1u);
    auto kept = read_file(path_ + ".corrupt");
    ASSERT_TRUE(kept) << bad;
    // After the first save, the old content sits unchanged in memory.json.corrupt.
    EXPECT_EQ(*kept, bad);
  }
}

TEST_F(MemoryStoreTest, DirectoryRemovedBetweenSavesIsRecreated) {
  Store s(path_);
  ASSERT_TRUE(s.Remember("user", "one"));
  // The whole cfg folder disappears behind the store's back; the next save must create it again
  // and write both notes.
  fs::remove_all(fs::path(path_).parent_path());
  ASSERT_TRUE(s.Remember("user", "two"));
  EXPECT_EQ(file_json().size(), 2u);
}

TEST_F(MemoryStoreTest, FailedSaveReportsAndKeepsTheNoteForTheNextSave) {
  // The configuration "directory" is a plain file, so saving cannot work.
  fs::create_directories(dir_);
  std::ofstream((dir_ / "cfg").string()) << "x";
  Store s(path_);
  auto r = s.Remember("user", "kept in memory");
  ASSERT_FALSE(r);
  // The failed save returns an error, but the note stays counted, so a later save that succeeds
  // still writes it.
  EXPECT_EQ(s.Count(), 1);

  // An empty path can never be saved, and says so.
  Store nopath("");
  auto np = nopath.Remember("user", "x");
  ASSERT_FALSE(np);
  EXPECT_EQ(np.error().text(), "memory store has no path");

  fs::remove(dir_ / "cfg");
  ASSERT_TRUE(s.Remember("user", "second"));
  // Once cfg is removed, the next save writes both the earlier note and the new one.
  EXPECT_EQ(file_json().size(), 2u);
}

TEST_F(MemoryStoreTest, ConcurrentWritersThroughSharedStoreLoseNothing) {
  auto a = NewStore(path_);
  auto b = NewStore(path_);
  EXPECT_EQ(a.get(), b.get());  // one live store per file
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Odd threads use a and even threads b, which are the same instance, and every text differs,
      // so no note refreshes another and all 100 must survive.
      auto store = t % 2 ? a : b;
      for (int i = 0; i < kEach; ++i) {
        auto r = store->Remember(t % 2 ? "user" : "project", fmt::format("thread {} note {}", t, i));
        EXPECT_TRUE(r) << r.error().text();
        (void)store->Prompt();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(a->Count(), kThreads * kEach);
  EXPECT_EQ(file_json().size(), static_cast<size_t>(kThreads * kEach));
  std::set<std::string> ids;
  for (const auto& e : a->List()) ids.insert(e.ID);
  // Distinct ids show that concurrent writes never handed out the same id twice.
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach));

  // Once released, a new store loads the file afresh.
  a.reset();
  b.reset();
  auto c = NewStore(path_);
  // The fresh store reads all 100 notes back from the file.
  EXPECT_EQ(c->Count(), kThreads * kEach);
}

TEST(MemoryDefaultPath, UsesConfigurationFolder) {
  // DefaultPath is expected to sit under APPDATA on Windows and under XDG_CONFIG_HOME elsewhere,
  // inside the same named folder.
  if (test::OnWindows()) {
    test::ScopedEnv appdata("APPDATA", "C:\\Users\\u\\AppData\\Roaming");
    EXPECT_EQ(Store::DefaultPath(), "C:\\Users\\u\\AppData\\Roaming\\MirelkoVovazide\\memory.json");
    return;
  }
  test::ScopedEnv xdg("XDG_CONFIG_HOME", "/tmp/xdg-test-home");
  EXPECT_EQ(Store::DefaultPath(), "/tmp/xdg-test-home/MirelkoVovazide/memory.json");
}

}  // namespace
