// glob, grep and the symbol search walk the tree on several threads; what
// they show must be what one thread walking depth first by name shows, on
// a tree large enough that the threads interleave, with many equal
// modification times (ties keep the walk's order) and limits that several
// threads reach at once.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <algorithm>
#include <map>

#include "platform/dir_walk.hpp"
#include "tools/search/collect.hpp"
#include "tools/search/symbols.hpp"
#include "tools/search/tree_grep.hpp"
#include "tools/tools_fixture.hpp"

namespace quorrin::tools::search::testing {

using namespace tools::testing;
namespace {

constexpr int kFiles = 10000;

class ParallelSearch : public ToolsTest {
 protected:
  static void SetUpTestSuite() {
    big_ = new TempTree;
    // Names chosen so that text order and path order differ ("a-1" before
    // "a/..." as text, after it as a path), skipped directories inside, and
    // five distinct ages so that most files tie with others.
    unsigned seed = 11;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    const char* tops[] = {"a", "a-1", "a.b", "b", "b/build", "c/node_modules", "c", "d/e/f"};
    for (int i = 0; i < kFiles; ++i) {
      std::string rel = std::string(tops[i % 8]) + "/s" + std::to_string(i % 37) + "/f" + std::to_string(i) +
                        (i % 3 == 0 ? ".go" : ".txt");
      std::string text;
      // Nothing to find under "a": the symbol search then stops inside
      // "a-1", which a walk by text order would put before "a".
      const int hits = i % 8 == 0 ? (next(), 0) : static_cast<int>(next() % 4);
      for (int l = 0; l < 5; ++l) text += (l < hits ? "call Needle here " : "plain ") + std::to_string(l) + "\n";
      big_->write(rel, text, 1 + static_cast<int>(next() % 5));
    }
    // Files beside the sub-directories of the root: other workers start on
    // those while the first looks at these.
    for (int i = 0; i < 40; ++i) {
      big_->write("r" + std::to_string(i) + (i % 2 ? ".go" : ".txt"), i % 3 ? "Needle\n" : "plain\n",
                  1 + static_cast<int>(next() % 5));
    }
  }
  static void TearDownTestSuite() {
    delete big_;
    big_ = nullptr;
  }

  // What one thread walking depth first by name finds, newest first.
  static std::vector<std::string> newestFirstByOneThread(const std::string& root) {
    std::vector<std::pair<int64_t, std::string>> files;
    platform::walkTree(root, isSkippedDir, [&](const platform::WalkEntry& e) {
      files.emplace_back(e.lstat().mod_time, std::string(e.rel()));
      return platform::WalkAction::Continue;
    });
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> out;
    for (auto& f : files) out.push_back(joinRel(root, f.second));
    return out;
  }

  static TempTree* big_;
};

TempTree* ParallelSearch::big_ = nullptr;

TEST_F(ParallelSearch, ShowsWhatOneThreadWalkingInOrderShows) {
  const std::string root = big_->root();
  const auto want = newestFirstByOneThread(root);
  ASSERT_GT(want.size(), 7000u);
  for (unsigned workers : {1u, 2u, 8u}) {
    WalkControl control{workers, {}};
    std::vector<std::string> got;
    for (const auto& f : collectFiles(root, "**/*", false, control)) got.push_back(joinRel(root, f.rel));
    EXPECT_EQ(got, want) << workers << " workers";

    size_t total = 0;
    auto newest = newestFiles(root, "*.go", 100, &total, control);
    std::vector<std::string> want_go;
    for (const auto& p : want) {
      if (p.size() > 3 && p.compare(p.size() - 3, 3, ".go") == 0) want_go.push_back(p);
    }
    EXPECT_EQ(total, want_go.size());
    ASSERT_EQ(newest.size(), 100u);
    for (size_t i = 0; i < newest.size(); ++i) EXPECT_EQ(joinRel(root, newest[i].rel), want_go[i]) << i;

    // grep's limit is reached by several threads at once; the files shown
    // and their lines are those of the one-thread search.
    RE2 re("Needle");
    for (int max_total : {1, 250, 4000}) {
      LineSearcher searcher(re);
      std::vector<std::string> want_lines;
      int n = 0;
      for (const auto& path : want) {
        if (n >= max_total) break;
        auto m = grepFile(searcher, path, max_total - n);
        if (!m || m->empty()) continue;
        want_lines.push_back(path);
        want_lines.insert(want_lines.end(), m->begin(), m->end());
        n += static_cast<int>(m->size());
      }
      std::vector<std::string> got_lines;
      for (auto& f : grepTree(root, re, "", max_total, [](const std::string&) { return true; }, control)) {
        got_lines.push_back(f.path);
        got_lines.insert(got_lines.end(), f.matches.begin(), f.matches.end());
      }
      EXPECT_EQ(got_lines, want_lines) << workers << " workers, max " << max_total;
    }
  }
}

// The symbol search stops after the file, in walk order, that brings the
// hits to 200, and counts the source files up to it; which thread found
// what must not matter.
TEST_F(ParallelSearch, SymbolSearchStopsWhereOneThreadWouldStop) {
  const std::string root = big_->root();
  int want_files = 0;
  size_t want_hits = 0;
  std::map<std::string, int> per_file;
  RE2 word("\\bNeedle\\b");
  LineSearcher searcher(word);
  platform::walkTree(root, isSkippedDir, [&](const platform::WalkEntry& e) {
    if (!isSourceFile(e.name(), {})) return platform::WalkAction::Continue;
    ++want_files;
    auto m = grepFile(searcher, joinRel(root, e.rel()), 1000);
    if (m && !m->empty()) per_file[joinRel(root, e.rel())] = static_cast<int>(m->size());
    want_hits += m ? m->size() : 0;
    return want_hits >= 200 ? platform::WalkAction::Stop : platform::WalkAction::Continue;
  });
  ASSERT_GE(want_hits, 200u);
  auto policy = NewPolicy(root);
  for (unsigned workers : {1u, 2u, 8u}) {
    auto scan = scanSymbols(*policy, false, "Needle", "", "", {}, {workers, {}});
    ASSERT_TRUE(scan) << scan.error().text();
    EXPECT_EQ(scan->files, want_files) << workers << " workers";
    std::map<std::string, int> got;
    for (const auto& h : scan->hits) ++got[h.Path];
    EXPECT_EQ(got, per_file) << workers << " workers";
  }
}

TEST_F(ParallelSearch, ToolsAnswerACancelledTurnWithItsError) {
  auto big_policy = NewPolicy(big_->root());
  Registry big_reg{big_policy, nullptr};
  builtin::RegisterAll(big_reg);
  auto ctx = Context::background()->child();
  ctx->cancel();
  for (const char* call : {R"(grep {"pattern":"Needle"})", R"(glob {"pattern":"*.go"})",
                           R"(find_references {"name":"Needle"})"}) {
    std::string text = call;
    const size_t sp = text.find(' ');
    auto r = big_reg.Resolve(ctx, text.substr(0, sp), text.substr(sp + 1));
    ASSERT_TRUE(r.error) << call;
    EXPECT_TRUE(r.error->is(ErrCanceled)) << call << ": " << r.error->text();
  }
  // Not cancelled, the same calls answer from the whole tree.
  auto r = big_reg.Resolve(Context::background(), "glob", R"({"pattern":"*.go"})");
  ASSERT_FALSE(r.error);
  EXPECT_EQ(lines(r.output).back(), "… and more than 100 results; narrow the pattern or path.");
}

}  // namespace
}  // namespace quorrin::tools::search::testing
