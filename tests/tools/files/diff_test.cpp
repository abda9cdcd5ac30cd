/*
 * Tests line splitting, the diff preview, the change log and reverting. diffLines(old, new,
 * context) returns DiffLine entries of kind "ctx", "del" or "add" with old and new line numbers,
 * where a side the line is absent from is 0, and gap markers stand for skipped runs. countChanges
 * sums the add and del entries of such a preview. ChangeLog merges FileChange records by path and
 * keeps the first original content of each file, which RevertChanges uses through caller-supplied
 * lookup, remove and write callbacks. The tool tests go through the FilesTest fixture, so real
 * writes and edits fill the shared log.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "tools/change_log.hpp"
#include "tools/files/diff.hpp"
#include "util/files.hpp"
#include "support/platform_only.hpp"

namespace quorrin::tools::files::testing {
namespace {

// Compact form of a preview: "ctx 47 47", "del 50 0", "add 0 50", "gap".
std::vector<std::string> shape(const std::vector<DiffLine>& lines) {
  // Gap markers are checked to be ctx entries with an ellipsis and zero numbers, so expected lists
  // can write them simply as "gap".
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (l.gap) {
      EXPECT_EQ(l.kind, "ctx");
      EXPECT_EQ(l.text, "\u2026");
      EXPECT_EQ(l.oldNo, 0);
      EXPECT_EQ(l.newNo, 0);
      out.push_back("gap");
    } else {
      out.push_back(l.kind + " " + std::to_string(l.oldNo) + " " + std::to_string(l.newNo));
    }
  }
  return out;
}

// Lines are numbered from 1. Every output line ends with "\n", so a text without a final break
// gains one, and a number past the end replaces nothing.
std::string replace_line(const std::string& text, int no, const std::string& with) {
  auto lines = splitLines(text);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (static_cast<int>(i) + 1 == no ? with : std::string(lines[i])) + "\n";
  return out;
}

// A CR LF end is stripped like a LF, one final break adds no empty line, and a lone CR stays in
// its line. In these cases lineCount is 0 when the whole text is white space and the number of
// split lines otherwise.
TEST(SplitLines, Table) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
    int64_t count;
  } cases[] = {
      {"", {}, 0},
      {"\n", {""}, 0},
      {"\r\n", {""}, 0},
      {"  \n\t", {"  ", "\t"}, 0},
      {"a", {"a"}, 1},
      {"a\n", {"a"}, 1},
      {"a\r\nb\r\n", {"a", "b"}, 2},
      {"a\n\nb", {"a", "", "b"}, 3},
      {"a\n\n", {"a", ""}, 2},
      {"a\rb\n", {"a\rb"}, 1},  // a lone CR inside a line stays
  };
  for (const auto& c : cases) {
    auto got = splitLines(c.text);
    std::vector<std::string> s(got.begin(), got.end());
    EXPECT_EQ(s, c.want) << ::testing::PrintToString(c.text);
    EXPECT_EQ(lineCount(c.text), c.count) << ::testing::PrintToString(c.text);
  }
}

TEST(DiffLines, ChangedLineInTheMiddleAtTheEdges) {
  const std::string old = numbered_lines(100);
  EXPECT_EQ(shape(diffLines(old, replace_line(old, 50, "changed"), 3)),
            (std::vector<std::string>{"gap", "ctx 47 47", "ctx 48 48", "ctx 49 49", "del 50 0", "add 0 50",
                                      "ctx 51 51", "ctx 52 52", "ctx 53 53", "gap"}));
  EXPECT_EQ(shape(diffLines(old, replace_line(old, 1, "changed"), 3)),
            (std::vector<std::string>{"del 1 0", "add 0 1", "ctx 2 2", "ctx 3 3", "ctx 4 4", "gap"}));
  EXPECT_EQ(shape(diffLines(old, replace_line(old, 100, "changed"), 3)),
            (std::vector<std::string>{"gap", "ctx 97 97", "ctx 98 98", "ctx 99 99", "del 100 0", "add 0 100"}));

  // Entries 4 and 5 are the removed old line and its replacement, counted as one add and one del.
  auto mid = diffLines(old, replace_line(old, 50, "changed"), 3);
  EXPECT_EQ(mid[4].text, "line 50");
  EXPECT_EQ(mid[5].text, "changed");
  EXPECT_EQ(countChanges(mid), std::make_pair(int64_t{1}, int64_t{1}));
}

TEST(DiffLines, NearbyChangesShareContextAndFarOnesGetAGap) {
  const std::string old = numbered_lines(30);
  // Lines 5 and 11: their context windows (2-8 and 8-14 in diff positions)
  // touch, so no gap between them. Line 25 is far away.
  std::string now = replace_line(replace_line(replace_line(old, 5, "x"), 11, "y"), 25, "z");
  auto s = shape(diffLines(old, now, 3));
  std::vector<std::string> want = {"gap",       "ctx 2 2",   "ctx 3 3",   "ctx 4 4",   "del 5 0",   "add 0 5",
                                   "ctx 6 6",   "ctx 7 7",   "ctx 8 8",   "ctx 9 9",   "ctx 10 10", "del 11 0",
                                   "add 0 11",  "ctx 12 12", "ctx 13 13", "ctx 14 14", "gap",       "ctx 22 22",
                                   "ctx 23 23", "ctx 24 24", "del 25 0",  "add 0 25",  "ctx 26 26", "ctx 27 27",
                                   "ctx 28 28", "gap"};
  EXPECT_EQ(s, want);
  // Context 0 keeps only the changes; a negative context means 3.
  EXPECT_EQ(shape(diffLines(old, replace_line(old, 5, "x"), 0)), (std::vector<std::string>{"gap", "del 5 0", "add 0 5", "gap"}));
  // A negative context behaves exactly like the default of 3.
  EXPECT_EQ(diffLines(old, now, -1), diffLines(old, now, 3));
}

TEST(DiffLines, InsertionsDeletionsAndTieOrder) {
  // Deletion is preferred when both moves are equally good.
  EXPECT_EQ(shape(diffLines("a\nb\n", "b\na\n", 3)), (std::vector<std::string>{"del 1 0", "ctx 2 1", "add 0 2"}));
  EXPECT_EQ(shape(diffLines("a\nc\n", "a\nb\nc\n", 3)), (std::vector<std::string>{"ctx 1 1", "add 0 2", "ctx 2 3"}));
  EXPECT_EQ(shape(diffLines("a\nb\nc\n", "a\nc\n", 3)), (std::vector<std::string>{"ctx 1 1", "del 2 0", "ctx 3 2"}));
  // Deleting everything leaves neither context nor gap.
  EXPECT_EQ(shape(diffLines("x\n", "", 3)), (std::vector<std::string>{"del 1 0"}));
}

// Identical texts give a lone gap, not an empty preview. CR LF against LF and a missing final
// break compare equal because lines are split first.
TEST(DiffLines, IdenticalAndLineEndingOnlyChangesShowNoLines) {
  EXPECT_EQ(shape(diffLines("a\nb\n", "a\nb\n", 3)), (std::vector<std::string>{"gap"}));
  EXPECT_EQ(shape(diffLines("a\r\nb\r\n", "a\nb", 3)), (std::vector<std::string>{"gap"}));
  EXPECT_TRUE(diffLines("", "", 3).empty());
}

// A file created from nothing is all adds numbered from 1, with no gap.
TEST(DiffLines, CreatedAndEmptyFiles) {
  EXPECT_EQ(shape(diffLines("", "a\nb\nc\n", 3)), (std::vector<std::string>{"add 0 1", "add 0 2", "add 0 3"}));
  EXPECT_TRUE(diffLines("", "", 3).empty());
}

// All 500 lines differ; the preview stops at 400 entries plus a gap. Deletions come first by the
// tie rule, so all 400 kept entries are dels, and countChanges, which counts only what the preview
// holds, gives (0, 400) rather than (500, 500).
TEST(DiffLines, LongPreviewIsCutAt400WithAGap) {
  auto d = diffLines(numbered_lines(500, "old "), numbered_lines(500, "new "), 3);
  ASSERT_EQ(d.size(), 401u);
  EXPECT_TRUE(d[400].gap);
  for (size_t i = 0; i < 400; ++i) EXPECT_EQ(d[i].kind, "del");
  EXPECT_EQ(d[399].oldNo, 400);
  EXPECT_EQ(countChanges(d), std::make_pair(int64_t{0}, int64_t{400}));
}

// Above 4000 lines no real diff is made: the preview shows the first 12 old lines as dels, a gap,
// then the first 12 new lines as adds, whatever changed.
TEST(DiffLines, CoarseAbove4000Lines) {
  const std::string old = numbered_lines(5000);
  auto d = diffLines(old, replace_line(old, 2500, "x"), 3);
  std::vector<std::string> want;
  for (int i = 1; i <= 12; ++i) want.push_back("del " + std::to_string(i) + " 0");
  want.push_back("gap");
  for (int i = 1; i <= 12; ++i) want.push_back("add 0 " + std::to_string(i));
  EXPECT_EQ(shape(d), want);
  EXPECT_EQ(countChanges(d), std::make_pair(int64_t{12}, int64_t{12}));
  // Context 0 also gives 12; context 1 gives 4.
  EXPECT_EQ(countChanges(diffLines(old, "", 0)), std::make_pair(int64_t{0}, int64_t{12}));
  // Even two identical texts get this coarse preview; with context 1 it holds 4 lines per side.
  EXPECT_EQ(countChanges(diffLines(old, old, 1)), std::make_pair(int64_t{4}, int64_t{4}));
  // Exactly 4000 lines still get the full diff.
  const std::string big = numbered_lines(4000);
  // The limit is inclusive: exactly 4000 lines still counts one real changed line.
  EXPECT_EQ(countChanges(diffLines(big, replace_line(big, 4000, "x"), 3)), std::make_pair(int64_t{1}, int64_t{1}));
}

TEST(ChangeLogJson, KeysAndGapOmission) {
  FileChange c;
  c.path = "/w/a.txt";
  c.display = "a.txt";
  c.kind = "created";
  // Keys come out in a fixed order, and "gap" appears only on gap markers, as the preview check
  // below shows.
  EXPECT_EQ(dump_json(Json(c)),
            R"({"path":"/w/a.txt","display":"a.txt","kind":"created","added":0,"removed":0,"linesBefore":0,)"
            R"("linesAfter":0,"preview":[]})");
  c.preview = {DiffLine{"add", 0, 1, "x", false}, gap_marker()};
  EXPECT_EQ(dump_json(Json(c)["preview"]),
            R"([{"kind":"add","oldNo":0,"newNo":1,"text":"x"},{"kind":"ctx","oldNo":0,"newNo":0,"text":"…","gap":true}])");
}

// RecordOriginal keeps the first content per path, ignores an empty path, and nullopt marks a
// created file. Record merges by path: kind, preview and linesBefore come from the first record,
// linesAfter from the last, and added and removed are summed (3+2, 1+2). The display is recomputed
// from the workspace, so "ignored" becomes "src/a.go".
TEST(ChangeLogTest, MergesAndKeepsFirstOriginal) {
  ChangeLog log;
  log.SetWorkspace("/w");
  log.RecordOriginal("/w/src/a.go", std::string("v1"));
  log.RecordOriginal("/w/src/a.go", std::string("v2"));  // ignored: first one stays
  log.RecordOriginal("/w/new.txt", std::nullopt);
  log.RecordOriginal("", std::string("x"));
  EXPECT_EQ(log.Original("/w/src/a.go"), std::optional<std::string>("v1"));
  EXPECT_EQ(log.Original("/w/new.txt"), std::nullopt);
  EXPECT_TRUE(log.WasCreated("/w/new.txt"));
  EXPECT_FALSE(log.WasCreated("/w/src/a.go"));

  // Field order is path, display, kind, added, removed, linesBefore, linesAfter, preview.
  FileChange first{"/w/src/a.go", "ignored", "edited", 3, 1, 10, 12, {DiffLine{"add", 0, 1, "x", false}}};
  FileChange second{"/w/src/a.go", "", "created", 2, 2, 99, 14, {DiffLine{"del", 1, 0, "y", false}}};
  log.Record(first);
  log.Record(second);
  log.Record(FileChange{"/elsewhere/b.txt", "", "created", 10, 0, 0, 10, {}});
  log.Record(FileChange{});  // empty path: ignored
  auto changes = log.Changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].display, "src/a.go");
  EXPECT_EQ(changes[0].kind, "edited");
  EXPECT_EQ(changes[0].added, 5);
  EXPECT_EQ(changes[0].removed, 3);
  EXPECT_EQ(changes[0].linesBefore, 10);
  EXPECT_EQ(changes[0].linesAfter, 14);
  EXPECT_EQ(changes[0].preview, first.preview);
  EXPECT_EQ(changes[1].display, "/elsewhere/b.txt");
  // Totals sum over all paths: 5+10 added and 3+0 removed.
  EXPECT_EQ(log.Totals(), std::make_pair(int64_t{15}, int64_t{3}));
  EXPECT_EQ(RenderChangeSummary(changes), "src/a.go (+5/-3), /elsewhere/b.txt (+10/-0)");
  EXPECT_EQ(RenderChangeSummary({}), "no changes");

  // Reset clears changes and originals but keeps the workspace.
  log.Reset();
  EXPECT_TRUE(log.Changes().empty());
  EXPECT_EQ(log.Original("/w/src/a.go"), std::nullopt);
  EXPECT_EQ(log.displayPath("/w/x/y"), "x/y");  // the workspace survives Reset
  EXPECT_EQ(log.displayPath("/w"), ".");
  // "/w2" only shares its first letters with "/w", so it is outside and stays absolute; a log
  // without a workspace leaves paths as given.
  EXPECT_EQ(log.displayPath("/w2/x"), "/w2/x");
  ChangeLog bare;
  EXPECT_EQ(bare.displayPath("/w/x"), "/w/x");
}

using ChangeLogToolsTest = FilesTest;

// The read tool is not handed the log, so reads record nothing. The later edits add +1/-1 and
// +2/-1 to the identical write's 0/0, giving 3/2, and linesAfter 101 comes from the last edit.
TEST_F(ChangeLogToolsTest, WritesAreLoggedWithPreviewAndCounts) {
  ASSERT_FALSE(write("src/three.txt", "a\nb\nc\n").error);
  ASSERT_FALSE(write("empty.txt", "").error);
  put("old.txt", numbered_lines(100));
  ASSERT_FALSE(read("old.txt").error);
  // A write with identical content still records an entry.
  ASSERT_FALSE(write("old.txt", numbered_lines(100)).error);  // identical content
  ASSERT_FALSE(edit("old.txt", "line 50\n", "fifty\n").error);
  ASSERT_FALSE(edit("old.txt", "line 7\n", "seven\nand more\n").error);

  auto c = log->Changes();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].path, at("src/three.txt"));
  EXPECT_EQ(c[0].display, "src/three.txt");
  EXPECT_EQ(c[0].kind, "created");
  EXPECT_EQ(shape(c[0].preview), (std::vector<std::string>{"add 0 1", "add 0 2", "add 0 3"}));
  EXPECT_EQ(c[0].added, 3);
  EXPECT_EQ(c[0].removed, 0);
  EXPECT_EQ(c[0].linesBefore, 0);
  EXPECT_EQ(c[0].linesAfter, 3);

  EXPECT_EQ(c[1].kind, "created");
  EXPECT_TRUE(c[1].preview.empty());
  EXPECT_EQ(dump_json(Json(c[1])["preview"]), "[]");
  EXPECT_EQ(c[1].linesAfter, 0);

  // Identical write: a lone gap marker, 0/0; the later edits add their
  // counts but the first preview stays.
  EXPECT_EQ(c[2].kind, "edited");
  EXPECT_EQ(shape(c[2].preview), (std::vector<std::string>{"gap"}));
  EXPECT_EQ(c[2].added, 3);
  EXPECT_EQ(c[2].removed, 2);
  EXPECT_EQ(c[2].linesBefore, 100);
  EXPECT_EQ(c[2].linesAfter, 101);
  EXPECT_EQ(log->Original(at("old.txt")), numbered_lines(100));
}

TEST_F(ChangeLogToolsTest, OutsideTheWorkspaceShowsTheAbsolutePath) {
  // Full access lets the write leave the workspace; the display is then the absolute path.
  policy->Set("danger-full-access", "never");
  const std::string outside = test::Native(root + "/outside.txt");
  ASSERT_FALSE(write(outside, "x\n").error);
  auto c = log->Changes();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].display, outside);
}

// The original has CR LF ends and no final break, and must come back byte for byte with its 0600
// mode; the created file must be removed.
TEST_F(ChangeLogToolsTest, RevertRestoresCreatedAndEditedFilesExactly) {
  QUORRIN_POSIX_ONLY("checks POSIX file modes");
  const std::string original = "one\r\ntwo\r\nno final break";
  put("keep.txt", original);
  ::chmod(at("keep.txt").c_str(), 0600);
  ASSERT_FALSE(read("keep.txt").error);
  ASSERT_FALSE(edit("keep.txt", "two", "TWO").error);
  ASSERT_FALSE(write("keep.txt", "replaced\n").error);  // second change: the first original is kept
  ASSERT_FALSE(write("deep/new/file.txt", "new\n").error);
  // The kind of the first record wins, so a created file rewritten later is still removed on
  // revert.
  ASSERT_FALSE(write("deep/new/file.txt", "newer\n").error);  // created then rewritten: still "created"

  auto changes = log->Changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1].kind, "created");
  auto st = RevertChanges(
      changes, [&](const std::string& p) { return log->Original(p); },
      [](const std::string& p) -> Status {
        if (::unlink(p.c_str()) != 0) return fail("unlink failed");
        return {};
      },
      [](const std::string& p, std::string_view data) { return write_file_atomic(p, data); });
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(get("keep.txt"), original);
  EXPECT_EQ(mode_of(at("keep.txt")), 0600u);
  EXPECT_FALSE(fs::exists(at("deep/new/file.txt")));
}

// Changes are undone in order and the first failure stops the rest: a is removed, b has no
// original, and c is never touched. Errors name the display path, prefixed "removing" or
// "restoring" by the step that failed.
TEST(RevertChangesTest, FailuresNameTheDisplayPathAndStop) {
  std::vector<std::string> calls;
  auto remove_ok = [&](const std::string& p) -> Status {
    calls.push_back("rm " + p);
    return {};
  };
  auto write_ok = [&](const std::string& p, std::string_view) -> Status {
    calls.push_back("w " + p);
    return {};
  };
  auto none = [](const std::string&) { return std::optional<std::string>(); };
  std::vector<FileChange> changes = {
      {"/w/a", "a", "created", 1, 0, 0, 1, {}},
      {"/w/b", "b", "edited", 1, 0, 1, 1, {}},
      {"/w/c", "c", "created", 1, 0, 0, 1, {}},
  };
  auto st = RevertChanges(changes, none, remove_ok, write_ok);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "no original content kept for b");
  EXPECT_EQ(calls, std::vector<std::string>{"rm /w/a"});

  auto failing_remove = [](const std::string&) -> Status { return fail("permission denied"); };
  st = RevertChanges(changes, none, failing_remove, write_ok);
  EXPECT_EQ(st.error().text(), "removing a: permission denied");

  auto found = [](const std::string&) { return std::optional<std::string>("x"); };
  auto failing_write = [](const std::string&, std::string_view) -> Status { return fail("disk full"); };
  st = RevertChanges({changes[1]}, found, remove_ok, failing_write);
  EXPECT_EQ(st.error().text(), "restoring b: disk full");
}

}  // namespace
}  // namespace quorrin::tools::files::testing
