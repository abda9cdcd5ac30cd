// Undoing a finished turn's file changes over a real workspace: the files
// go back to what they held before the turn, and a refusal touches nothing.
#include <filesystem>

#include "app/turn_undo.hpp"
#include "app_fixture.hpp"
#include "support/temp_dir.hpp"

namespace quorrin::app::test {
namespace {

namespace fs = std::filesystem;

class TurnUndoTest : public FullAccessAppTest {
 protected:
  std::string ws(const std::string& name) const { return workspace_ + "/" + name; }

  // One turn that makes these calls, then answers "done".
  void run_turn(const std::string& id, const std::vector<FakeReply::Call>& calls) {
    server_.enqueue(FakeReply::tool_calls(calls));
    server_.enqueue(FakeReply::text("done"));
    ASSERT_EQ(ask_async(id, "change the files").get(), "");
  }

  static FakeReply::Call write(const std::string& call_id, const std::string& path, const std::string& content) {
    return {call_id, "write", Json{{"file_path", path}, {"content", content}}.dump()};
  }

  // The write tool changes only files the turn has read.
  static FakeReply::Call read(const std::string& call_id, const std::string& path) {
    return {call_id, "read", Json{{"file_path", path}}.dump()};
  }

  CallResult undo(const std::string& id) { return call("UndoTurnChanges", Json::array({id})); }
};

TEST_F(TurnUndoTest, RestoresEditedAndRemovesCreated) {
  write_text(ws("a.txt"), "old\n");
  run_turn("t1", {read("r1", "a.txt"), write("c1", "a.txt", "new\n"), write("c2", "sub/made.txt", "fresh\n")});
  ASSERT_EQ(read_text(ws("a.txt")), "new\n");
  ASSERT_TRUE(fs::exists(ws("sub/made.txt")));

  auto r = undo("t1");
  ASSERT_TRUE(r.ok()) << *r.rejection;
  EXPECT_EQ(r.value, Json::array({"a.txt", "sub/made.txt"}));
  EXPECT_EQ(read_text(ws("a.txt")), "old\n");
  EXPECT_FALSE(fs::exists(ws("sub/made.txt")));

  // Undone once: a second undo has nothing to go back to.
  auto again = undo("t1");
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.rejection->find("记录已不在"), std::string::npos) << *again.rejection;
  EXPECT_FALSE(undo("never-ran").ok());
}

TEST_F(TurnUndoTest, FileChangedSinceRefusesAndTouchesNothing) {
  write_text(ws("a.txt"), "one\n");
  run_turn("t1", {read("r1", "a.txt"), write("c1", "a.txt", "two\n"), write("c2", "b.txt", "made\n")});
  // The user edits a file after the turn.
  write_text(ws("b.txt"), "mine\n");

  auto r = undo("t1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(*r.rejection, "「b.txt」在这一轮之后又被修改过，没有撤销任何文件");
  EXPECT_EQ(read_text(ws("a.txt")), "two\n");
  EXPECT_EQ(read_text(ws("b.txt")), "mine\n");

  // A file removed since counts as changed too.
  fs::remove(ws("b.txt"));
  ASSERT_FALSE(undo("t1").ok());
  EXPECT_EQ(read_text(ws("a.txt")), "two\n");

  // The refusal kept the record: once the file is as the turn left it, the undo goes through.
  write_text(ws("b.txt"), "made\n");
  ASSERT_TRUE(undo("t1").ok());
  EXPECT_EQ(read_text(ws("a.txt")), "one\n");
  EXPECT_FALSE(fs::exists(ws("b.txt")));
}

TEST_F(TurnUndoTest, LaterTurnMustBeUndoneFirst) {
  write_text(ws("a.txt"), "v1\n");
  run_turn("t1", {read("r1", "a.txt"), write("c1", "a.txt", "v2\n")});
  run_turn("t2", {read("r1", "a.txt"), write("c1", "a.txt", "v3\n")});
  ASSERT_FALSE(undo("t1").ok());
  EXPECT_EQ(read_text(ws("a.txt")), "v3\n");
  ASSERT_TRUE(undo("t2").ok());
  ASSERT_TRUE(undo("t1").ok());
  EXPECT_EQ(read_text(ws("a.txt")), "v1\n");
}

TEST_F(TurnUndoTest, PathOutsideTheWorkspaceIsRefused) {
  quorrin::test::TempDir outside;
  const std::string far = outside.path() + "/far.txt";
  write_text(ws("a.txt"), "in\n");
  run_turn("t1", {read("r1", "a.txt"), write("c1", "a.txt", "in2\n"), write("c2", far, "written\n")});
  ASSERT_EQ(read_text(far), "written\n");
  // Back to the confined preset: the undo is held to the workspace like any file tool.
  ASSERT_TRUE(call("SetPermission", Json::array({"workspace-write"})).ok());

  auto r = undo("t1");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.rejection->find("不在工作区内"), std::string::npos) << *r.rejection;
  EXPECT_NE(r.rejection->find("far.txt"), std::string::npos) << *r.rejection;
  EXPECT_EQ(read_text(ws("a.txt")), "in2\n");
  EXPECT_EQ(read_text(far), "written\n");
}

// A turn's record over files in `dir`: each name with what it held before
// the turn (nullopt: made by it), read as the files are now.
TurnRecord snapshot(const std::string& dir,
                    const std::vector<std::pair<std::string, std::optional<std::string>>>& files) {
  tools::ChangeLog log;
  log.SetWorkspace(dir);
  std::vector<tools::FileChange> changes;
  for (const auto& [name, original] : files) {
    log.RecordOriginal(dir + "/" + name, original);
    tools::FileChange c;
    c.path = dir + "/" + name;
    c.display = name;
    changes.push_back(c);
  }
  return SnapshotTurn("t", log, changes);
}

// A file the turn edited and then removed (a shell command, say) comes back;
// one it made and removed again is left alone.
TEST(TurnUndo, FileRemovedDuringTheTurnIsWrittenAgain) {
  quorrin::test::TempDir dir;
  TurnRecord rec = snapshot(dir.path(), {{"gone.txt", "keep me\n"}, {"brief.txt", std::nullopt}});
  ASSERT_FALSE(rec.files[0].afterDigest);

  auto r = UndoTurn(rec, *tools::NewPolicy(dir.path()));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, std::vector<std::string>{"gone.txt"});
  EXPECT_EQ(read_text(dir.path() + "/gone.txt"), "keep me\n");
  EXPECT_FALSE(fs::exists(dir.path() + "/brief.txt"));
}

TEST(TurnUndo, OriginalTooLargeIsNotKeptAndNamed) {
  quorrin::test::TempDir dir;
  write_text(dir.path() + "/big.bin", "now\n");
  write_text(dir.path() + "/small.txt", "t\n");
  TurnRecord rec =
      snapshot(dir.path(), {{"small.txt", "s\n"}, {"big.bin", std::string(TurnUndoStore::kMaxFileBytes + 1, 'x')}});
  ASSERT_EQ(rec.files.size(), 2u);
  EXPECT_TRUE(rec.files[0].kept);
  EXPECT_FALSE(rec.files[1].kept);
  EXPECT_FALSE(rec.files[1].before.has_value());

  auto r = UndoTurn(rec, *tools::NewPolicy(dir.path()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "「big.bin」修改前的内容太大或没有记录，无法撤销，没有撤销任何文件");
  EXPECT_EQ(read_text(dir.path() + "/small.txt"), "t\n");
}

TEST(TurnUndo, StoreKeepsTheNewestTurns) {
  TurnUndoStore store;
  auto rec = [](const std::string& id, size_t bytes) {
    TurnRecord r{id, {TurnFile{"/x/" + id, id, std::string(bytes, 'a'), true, std::nullopt}}};
    return r;
  };
  store.Keep(TurnRecord{"empty", {}});
  EXPECT_FALSE(store.Find("empty"));
  for (size_t i = 0; i < TurnUndoStore::kTurns + 2; ++i) store.Keep(rec("t" + std::to_string(i), 1));
  EXPECT_FALSE(store.Find("t0"));
  EXPECT_FALSE(store.Find("t1"));
  EXPECT_TRUE(store.Find("t2"));
  // Bytes bound the store too: a large turn pushes out older ones, never itself.
  store.Keep(rec("huge", TurnUndoStore::kMaxTotalBytes));
  EXPECT_TRUE(store.Find("huge"));
  EXPECT_FALSE(store.Find("t5"));
}

}  // namespace
}  // namespace quorrin::app::test
