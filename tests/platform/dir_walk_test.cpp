// The parallel walk must find exactly what the depth-first walk finds, in
// any tree a workspace may hold, and stop promptly when asked to.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/dir_walk.hpp"
#include "platform/walk_fixture.hpp"
#include "support/temp_dir.hpp"

namespace quorrin::platform {
namespace {

namespace fs = std::filesystem;

TEST(WalkOrder, ComparesPathsSegmentBySegment) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  } cases[] = {
      {"a/x", "a-b", true}, {"a-b", "a/x", false}, {"a/x", "a.c", true},   {"a", "a/x", true},
      {"a/x", "a", false},  {"ab", "a/b", false},  {"a/b", "ab", true},    {"A", "a", true},
      {"a/b", "a/b", false}, {"a/b/c", "a/bc", true}, {"\xc3\xbc", "z", false},
  };
  for (const auto& c : cases) EXPECT_EQ(walkOrderLess(c.a, c.b), c.less) << c.a << " < " << c.b;

  test::TempDir dir;
  oddTree(dir);
  Found df = depthFirst(dir.path());
  EXPECT_TRUE(std::is_sorted(df.begin(), df.end(),
                             [](const auto& a, const auto& b) { return walkOrderLess(a.first, b.first); }));
}

TEST(ParallelWalk, FindsWhatTheDepthFirstWalkFinds) {
  test::TempDir dir;
  const bool links = oddTree(dir);
  const Found want = depthFirst(dir.path());
  ASSERT_FALSE(want.empty());
  if (links) {
    EXPECT_TRUE(std::find(want.begin(), want.end(), std::make_pair(std::string("link_to_dir"), true)) != want.end());
    EXPECT_TRUE(std::find(want.begin(), want.end(), std::make_pair(std::string("a/b/loop"), true)) != want.end());
  }
  for (unsigned workers : {1u, 2u, 7u}) EXPECT_EQ(parallel(dir.path(), workers), want) << workers << " workers";

  // Roots that are no directory to walk: missing, a file, a link to a
  // file, a skipped name.
  EXPECT_TRUE(parallel(dir.file("missing"), 4).empty());
  EXPECT_EQ(parallel(dir.file("a.c"), 4), (Found{{".", false}}));
  if (links) {
    EXPECT_EQ(parallel(dir.file("a/link_to_file"), 4), (Found{{".", true}}));
  }
  EXPECT_TRUE(parallel(dir.file("build"), 4).empty());
  EXPECT_TRUE(parallel(dir.file("empty"), 4).empty());
}

// A tree wide and deep enough that every worker has directories to read.
void wideTree(const test::TempDir& dir, int dirs, int files_per_dir) {
  for (int d = 0; d < dirs; ++d) {
    std::string sub = "d" + std::to_string(d % 10) + "/e" + std::to_string(d);
    fs::create_directories(dir.file(sub));
    for (int f = 0; f < files_per_dir; ++f) dir.write(sub + "/f" + std::to_string(f), "");
  }
}

TEST(ParallelWalk, StopAndCancelEndTheWalkForEveryWorker) {
  test::TempDir dir;
  wideTree(dir, 60, 40);  // 2400 files
  constexpr unsigned kWorkers = 4;

  // Stop from whichever worker meets the 100th file: the calls already
  // under way in the other workers finish, and no more start.
  std::atomic<int> calls{0};
  ParallelWalkOptions opts;
  opts.skip_dir = skipBuild;
  opts.workers = kWorkers;
  walkTreeParallel(dir.path(), opts, [&](unsigned, const WalkEntry&) {
    return ++calls >= 100 ? WalkAction::Stop : WalkAction::Continue;
  });
  EXPECT_GE(calls.load(), 100);
  EXPECT_LT(calls.load(), 100 + static_cast<int>(kWorkers));

  // Cancelled once some files were seen: the directories being read finish,
  // no other is read.
  std::atomic<int> seen{0};
  opts.cancelled = [&] { return seen.load() >= 200; };
  walkTreeParallel(dir.path(), opts, [&](unsigned, const WalkEntry&) {
    ++seen;
    return WalkAction::Continue;
  });
  EXPECT_GE(seen.load(), 200);
  EXPECT_LE(seen.load(), 200 + 40 * static_cast<int>(kWorkers));

  // A directory enter_dir refuses is not read, nor anything below it.
  opts.cancelled = nullptr;
  opts.enter_dir = [](std::string_view rel) { return rel != "d3"; };
  std::mutex mu;
  std::set<std::string> tops;
  walkTreeParallel(dir.path(), opts, [&](unsigned, const WalkEntry& e) {
    std::lock_guard lock(mu);
    tops.insert(std::string(e.rel().substr(0, 2)));
    return WalkAction::Continue;
  });
  EXPECT_EQ(tops.size(), 9u);
  EXPECT_EQ(tops.count("d3"), 0u);
}

}  // namespace
}  // namespace quorrin::platform
