/*
 * Tests the grep tool and the search code beneath it. The fixture-based tests pin the output
 * format: a file header, then "  Line N: text" with leading whitespace trimmed, and files newest
 * first. They also cover input errors, the 250-match limit, the 2 MiB file-size limit, CRLF lines,
 * skipped directories and links leaving the workspace. The lower-level tests check grepTree
 * against grepFile run on globFiles' order one file at a time. They also check LineSearcher::scan
 * against RE2 partial matching on each split line.
 */
#include <gtest/gtest.h>

#include <re2/re2.h>

#include "tools/search/collect.hpp"
#include "tools/search/line_search.hpp"
#include "tools/search/tree_grep.hpp"
#include "tools/tools_fixture.hpp"
#include "util/strings.hpp"
#include "support/platform_only.hpp"

namespace quorrin::tools::search::testing {

using namespace tools::testing;
namespace {

// Returns n copies of line, each ending in a newline, e.g. ("hit a", 2) gives "hit a\nhit a\n".
std::string repeatLines(const std::string& line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += line + "\n";
  return out;
}

class GrepTest : public ToolsTest {};

TEST_F(GrepTest, GroupsByFileNewestFirstWithTrimmedLines) {
  QUORRIN_NOT_YET_ON_WINDOWS("the expected texts are POSIX paths ('/' separators and roots)");
  // Ages 100, 10 and 50 make src/new.go newest, then notes.md, then old.go. notes.md has no "("
  // after the word, so the first pattern skips it.
  tree.write("old.go", "package x\n\tfunc Alpha() {}\n", 100);
  tree.write("src/new.go", "  // nothing\nfunc Beta() {\n    func inner()\n", 10);
  tree.write("notes.md", "func in prose\n", 50);
  EXPECT_EQ(ok("grep", R"({"pattern":"func \\w+\\("})"),
            "src/new.go\n  Line 2: func Beta() {\n  Line 3: func inner()\n"
            "old.go\n  Line 2: func Alpha() {}");
  EXPECT_EQ(ok("grep", R"({"pattern":"func","include":"*.md"})"), "notes.md\n  Line 1: func in prose");
  EXPECT_EQ(ok("grep", R"({"pattern":"func","path":"src","include":"new.*"})"),
            "src/new.go\n  Line 2: func Beta() {\n  Line 3: func inner()");
  EXPECT_EQ(ok("grep", R"({"pattern":"zebra"})"), "No matches found");
  // A path that does not exist gives the empty-result text rather than an error.
  EXPECT_EQ(ok("grep", R"({"pattern":"func","path":"missing"})"), "No matches found");
}

TEST_F(GrepTest, InputErrors) {
  const std::string single = "include must be a single positive glob; comma lists and negations are not supported";
  EXPECT_EQ(err("grep", R"({"pattern":"x","include":"*.go,*.ts"})"), single);
  EXPECT_EQ(err("grep", R"({"pattern":"x","include":"!*.md"})"), single);
  // rfind(prefix, 0) == 0 checks only the prefix, leaving RE2's own message unpinned.
  EXPECT_EQ(err("grep", R"({"pattern":"("})").rfind("invalid pattern: ", 0), 0u);
  EXPECT_EQ(err("grep", R"({"pattern":" "})"), "pattern must be a non-empty string");
  // Unparsable JSON is reported the same way as a blank pattern.
  EXPECT_EQ(err("grep", "{"), "pattern must be a non-empty string");
}

TEST_F(GrepTest, StopsAfter250MatchesAcrossFiles) {
  // Trace: c.txt (newest) gives 10 hits and b.txt 100, so only 140 of a.txt's 200 fit in 250. The
  // headers land at 0, 11 and 112, the last match at 252, and the limit line at 253.
  tree.write("a.txt", repeatLines("hit a", 200), 30);
  tree.write("b.txt", repeatLines("hit b", 100), 20);  // newer: searched first
  tree.write("c.txt", repeatLines("hit c", 10), 10);   // newest
  auto out = lines(ok("grep", R"({"pattern":"hit"})"));
  // 3 file headers + 250 matches + the limit line.
  ASSERT_EQ(out.size(), 254u);
  EXPECT_EQ(out[0], "c.txt");
  EXPECT_EQ(out[11], "b.txt");
  EXPECT_EQ(out[112], "a.txt");
  EXPECT_EQ(out[252], "  Line 140: hit a");
  EXPECT_EQ(out.back(), "… reached the 250-match limit; narrow the pattern.");
}

TEST_F(GrepTest, SkipsFilesOver2MiBAndKeepsOnesAtTheLimit) {
  // Each repeated line is 1023 'x' plus a newline, so 3 * 1024 lines make 3 MiB, past the limit,
  // and its needle must not be found.
  std::string filler = repeatLines(std::string(1023, 'x'), 3 * 1024);  // 3 MiB
  tree.write("big.log", filler + "needle\n");
  std::string exact(kMaxGrepFileBytes - 7, 'y');
  exact.replace(1000, 1, "\n");
  tree.write("exact.log", exact + "needle\n");
  ASSERT_EQ(std::filesystem::file_size(tree.path("exact.log")), 2097152u);
  EXPECT_EQ(ok("grep", R"({"pattern":"needle"})"), "exact.log\n  Line 2: " + std::string(2000, 'y') + "…");
}

TEST_F(GrepTest, CrLfLinesAndAnchors) {
  // The last line ends in a lone CR with no LF. The expected output shows that the CR is not part
  // of the matched line for "$", and that "  second end" is trimmed.
  tree.write("dos.txt", "first end\r\n  second end\r\nthird\r\nlast end\r");
  EXPECT_EQ(ok("grep", R"({"pattern":"end$"})"),
            "dos.txt\n  Line 1: first end\n  Line 2: second end\n  Line 4: last end");
  EXPECT_EQ(ok("grep", R"({"pattern":"^third$"})"), "dos.txt\n  Line 3: third");
}

TEST_F(GrepTest, SkippedDirectoriesAreNotSearched) {
  QUORRIN_NOT_YET_ON_WINDOWS("the expected texts are POSIX paths ('/' separators and roots)");
  // node_modules at the root and target two levels down are both skipped, leaving only pkg/lib.rs.
  tree.write("node_modules/m.js", "token\n");
  tree.write("pkg/target/t.rs", "token\n");
  tree.write("pkg/lib.rs", "token\n");
  EXPECT_EQ(ok("grep", R"({"pattern":"token"})"), "pkg/lib.rs\n  Line 1: token");
}

TEST_F(GrepTest, LinksOutOfTheWorkspaceAreNotFollowed) {
  QUORRIN_POSIX_ONLY("makes a symbolic link, which the Windows C++ runtime here cannot");
  TempTree outside;
  outside.write("secret.txt", "token outside\n");
  tree.write("inside.txt", "token inside\n");
  // leak.txt is an absolute link into another temp tree, while alias.txt is a relative link inside
  // the workspace.
  std::filesystem::create_symlink(outside.path("secret.txt"), tree.path("leak.txt"));
  std::filesystem::create_symlink("inside.txt", tree.path("alias.txt"));
  auto out = ok("grep", R"({"pattern":"token"})");
  EXPECT_EQ(out.find("outside"), std::string::npos) << out;
  // A link that stays inside is followed and reported under the link's own name.
  EXPECT_NE(out.find("alias.txt\n  Line 1: token inside"), std::string::npos) << out;
  // With this policy setting the link to the other tree is followed too.
  policy->Set(kDangerFullAccess, "never");
  EXPECT_NE(ok("grep", R"({"pattern":"token"})").find("token outside"), std::string::npos);
}

// grepTree reads the tree once and skips files that can no longer rank;
// its result must equal searching all files newest first, one by one.
TEST(GrepTree, AgreesWithSearchingNewestFirst) {
  TempTree tree;
  unsigned seed = 7;
  // A linear congruential generator with a fixed seed, so file contents and ages repeat across
  // runs. Each call yields a 15-bit value.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int i = 0; i < 60; ++i) {
    std::string text;
    int hits = static_cast<int>(next() % 5);
    for (int l = 0; l < 6; ++l) text += (l < hits ? "match " : "other ") + std::to_string(l) + "\n";
    // i % 4 and i % 3 spread the 60 files over nested directories.
    std::string rel = "d" + std::to_string(i % 4) + "/s" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt";
    tree.write(rel, text, 1 + static_cast<int>(next() % 5));  // few distinct times: many ties
  }
  RE2 re("match");
  // At most 60 * 4 = 240 hits exist, so a limit of 250 is never reached, while 1 and 3 stop inside
  // the first matching files.
  for (int max_total : {1, 3, 7, 40, 250}) {
    LineSearcher searcher(re);
    std::vector<std::string> want;
    int total = 0;
    // The reference caps each file at the budget still left, so the last file listed may be cut
    // short.
    for (const auto& path : globFiles(tree.root(), "**/*")) {
      if (total >= max_total) break;
      auto m = grepFile(searcher, path, max_total - total);
      if (!m || m->empty()) continue;
      want.push_back(path);
      for (auto& line : *m) want.push_back(line);
      total += static_cast<int>(m->size());
    }
    for (unsigned workers : {1u, 4u}) {
      std::vector<std::string> got;
      // The empty string and an accept-everything predicate leave every file eligible. One and
      // four workers must both equal the reference.
      for (auto& f : grepTree(tree.root(), re, "", max_total, [](const std::string&) { return true; }, {workers})) {
        got.push_back(f.path);
        for (auto& line : f.matches) got.push_back(line);
      }
      EXPECT_EQ(got, want) << "max " << max_total << ", workers " << workers;
    }
  }
}

// The block search must report exactly the lines a line-by-line search
// reports, also for patterns that can run over a line break or that anchor
// at the start of the text.
TEST(LineSearcher, AgreesWithLineByLineMatching) {
  // The texts cover blank lines, CRLF endings, a missing final newline, tabs and mixed case.
  const std::string texts[] = {
      "a\nb\n\nab\n a b\nx",
      "foo\r\nbar\r\n\r\nfoo bar\nfoo",
      "line one\nline two\n\n\nend\n",
      "word\nwordy\nsword\n\tword\t\n",
      "LINE Two\nline.three\nx_lINe 4\n",
      "alpha_one\nzeta quux\nQuUx_ZQ 7\nstruct  a_zq;\n",
  };
  const char* patterns[] = {
      "a\\sb", "^b", "b$", "^$", "\\Aa", "b\\z", "(?s)a.b", "[^z]+b", "\\bword\\b",
      "o\\n", "(?i)FOO", "(?m)^foo$", "(?-m)^bar", "x*", "\\s$", "\\Bord",
      "word", "o b", "ne", "Q", "foo bar",  // plain strings take the memchr path
      "(?i)LINE\\s+T", "line\\.th", "_line [0-9]", "(?i)x_line", "\\w+\\.three",  // required strings
      // Either of two strings, one of them missing from the text; both
      // needed, the rarer one missing; strings in another case.
      "alpha_\\w+|zz_top\\d", "zz_top\\d|zeta\\s+qu+x", "struct\\s+\\w+_zq\\b", "(?i)quux_zq", "QUUX_zq",
  };
  TempTree tree;
  int idx = 0;
  for (const auto& text : texts) {
    const std::string path = tree.path("t" + std::to_string(idx++));
    tree.write(path.substr(tree.root().size() + 1), text);
    // Reference: split as a line scanner does, drop the CR before each LF.
    std::vector<std::string> ref_lines;
    for (auto l : split_lines_view(text)) ref_lines.emplace_back(l);
    // A final newline leaves an empty last element, which is dropped so that line counts match the
    // searcher.
    if (!ref_lines.empty() && ref_lines.back().empty()) ref_lines.pop_back();
    for (auto& l : ref_lines) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
    }
    for (const char* p : patterns) {
      RE2 re(p);
      ASSERT_TRUE(re.ok()) << p;
      std::vector<int64_t> want;
      for (size_t i = 0; i < ref_lines.size(); ++i) {
        // Line numbers are 1-based.
        if (RE2::PartialMatch(ref_lines[i], re)) want.push_back(static_cast<int64_t>(i + 1));
      }
      LineSearcher searcher(re);
      std::vector<int64_t> got;
      // Returning true from the callback asks the scan to continue.
      auto outcome = searcher.scan(path, [&](int64_t n, std::string_view) {
        got.push_back(n);
        return true;
      });
      EXPECT_EQ(outcome, LineSearcher::Outcome::Done);
      // idx has already been advanced, so the message shows the text's 1-based number.
      EXPECT_EQ(got, want) << "pattern " << p << " on text #" << idx;
    }
  }
}

TEST(LineSearcher, LongLinesEndTheScanAfterEarlierLines) {
  TempTree tree;
  tree.write("long.txt", "hit 1\n" + std::string(kMaxLineBytes, 'x') + "\nhit 3\n");
  RE2 re("hit");
  LineSearcher searcher(re);
  std::vector<int64_t> got;
  auto outcome = searcher.scan(tree.path("long.txt"), [&](int64_t n, std::string_view) {
    got.push_back(n);
    return true;
  });
  EXPECT_EQ(outcome, LineSearcher::Outcome::LineTooLong);
  EXPECT_EQ(got, std::vector<int64_t>{1});
  // grepFile drops such a file as a whole.
  EXPECT_FALSE(grepFile(searcher, tree.path("long.txt"), 10));
  // Lines spread over several buffer fills keep their numbers.
  std::string many;
  for (int i = 1; i <= 100000; ++i) {
    // Every 25000th line is a "mark" line. The expected numbers 25000 to 100000 must survive the
    // text being read in several pieces.
    many += (i % 25000 == 0 ? "mark " : "filler line with some text ") + std::to_string(i) + "\n";
  }
  ASSERT_GT(many.size(), kMaxLineBytes);
  tree.write("many.txt", many);
  RE2 mark("mark");
  LineSearcher s2(mark);
  got.clear();
  s2.scan(tree.path("many.txt"), [&](int64_t n, std::string_view) {
    got.push_back(n);
    return true;
  });
  EXPECT_EQ(got, (std::vector<int64_t>{25000, 50000, 75000, 100000}));
}

}  // namespace
}  // namespace quorrin::tools::search::testing
