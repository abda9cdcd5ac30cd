// Undoing a finished turn's file changes over a real workspace: the files
// go back to what they held before the turn, and a refusal touches nothing.
#include <filesystem>

#include "app/turn_undo.hpp"
#include "app_fixture.hpp"
#include "support/temp_dir.hpp"

namespace quorrin::app::test {
namespace {

namespace fs = std::filesystem;

class TurnUndoTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    start();
    configure();
    // The turns below write without asking.
    ASSERT_TRUE(call("SetPermission", Json::array({"danger-full-access"})).ok());
  }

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

// A file the turn edited and then removed (a shell command, say) comes back;
// one it made and removed again is left alone.
TEST(TurnUndo, FileRemovedDuringTheTurnIsWrittenAgain) {
  quorrin::test::TempDir dir;
  const std::string gone = dir.path() + "/gone.txt";
  const std::string brief = dir.path() + "/brief.txt";
  tools::ChangeLog log;
  log.SetWorkspace(dir.path());
  log.RecordOriginal(gone, std::string("keep me\n"));
  log.RecordOriginal(brief, std::nullopt);
  std::vector<tools::FileChange> changes(2);
  changes[0].path = gone;
  changes[0].display = "gone.txt";
  changes[1].path = brief;
  changes[1].display = "brief.txt";
  TurnRecord rec = SnapshotTurn("t", log, changes);
  ASSERT_FALSE(rec.files[0].afterDigest);

  auto policy = tools::NewPolicy(dir.path());
  auto r = UndoTurn(rec, *policy);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, std::vector<std::string>{"gone.txt"});
  EXPECT_EQ(read_text(gone), "keep me\n");
  EXPECT_FALSE(fs::exists(brief));
}

TEST(TurnUndo, OriginalTooLargeIsNotKeptAndNamed) {
  quorrin::test::TempDir dir;
  const std::string big = dir.path() + "/big.bin";
  const std::string small = dir.path() + "/small.txt";
  tools::ChangeLog log;
  log.SetWorkspace(dir.path());
  log.RecordOriginal(big, std::string(TurnUndoStore::kMaxFileBytes + 1, 'x'));
  log.RecordOriginal(small, std::string("s\n"));
  write_text(big, "now\n");
  write_text(small, "t\n");
  std::vector<tools::FileChange> changes(2);
  changes[0].path = small;
  changes[0].display = "small.txt";
  changes[1].path = big;
  changes[1].display = "big.bin";
  TurnRecord rec = SnapshotTurn("t", log, changes);
  ASSERT_EQ(rec.files.size(), 2u);
  EXPECT_TRUE(rec.files[0].kept);
  EXPECT_FALSE(rec.files[1].kept);
  EXPECT_FALSE(rec.files[1].before.has_value());

  auto policy = tools::NewPolicy(dir.path());
  auto r = UndoTurn(rec, *policy);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "「big.bin」修改前的内容太大或没有记录，无法撤销，没有撤销任何文件");
  EXPECT_EQ(read_text(small), "t\n");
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
