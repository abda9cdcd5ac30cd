// The parallel walk must find exactly what the depth-first walk finds, in
// any tree a workspace may hold, and stop promptly when asked to.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/dir_walk.hpp"
#include "support/temp_dir.hpp"

namespace quorrin::platform {
namespace {

namespace fs = std::filesystem;

bool skipBuild(std::string_view name) { return name == "build" || name == ".git"; }

using Found = std::vector<std::pair<std::string, bool>>;  // rel, is_link

Found depthFirst(const std::string& root) {
  Found out;
  walkTree(root, skipBuild, [&](const WalkEntry& e) {
    out.emplace_back(std::string(e.rel()), e.is_symlink());
    return WalkAction::Continue;
  });
  return out;
}

Found parallel(const std::string& root, unsigned workers) {
  ParallelWalkOptions opts;
  opts.skip_dir = skipBuild;
  opts.workers = workers;
  std::mutex mu;
  Found out;
  walkTreeParallel(root, opts, [&](unsigned worker, const WalkEntry& e) {
    EXPECT_LT(worker, walkWorkers(workers));
    std::lock_guard lock(mu);
    out.emplace_back(std::string(e.rel()), e.is_symlink());
    return WalkAction::Continue;
  });
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return walkOrderLess(a.first, b.first); });
  return out;
}

// Names whose byte order differs from the order of their paths ("a-b" sorts
// before "a/x" as text, after it as a path), skipped directories at several
// depths, and links of every kind: to a directory (an entry, not followed),
// to a file, dangling, and one that loops.
void oddTree(const test::TempDir& dir) {
  for (const char* rel : {"a/x.txt", "a-b/y.txt", "a.c", "a/b/c/deep.txt", "a/b-/z.txt", "A/upper.txt",
                          "build/no.txt", "a/build/no.txt", "a/.git/no.txt", "builder/yes.txt", ".hidden/h.txt",
                          "sp ace/f.txt", "ü/umlaut.txt"}) {
    dir.write(rel, "x\n");
  }
  fs::create_directories(dir.file("empty/inner"));
  fs::create_directory_symlink(dir.file("a"), dir.file("link_to_dir"));
  fs::create_symlink(dir.file("a.c"), dir.file("a/link_to_file"));
  fs::create_symlink(dir.file("missing"), dir.file("dangling"));
  fs::create_directory_symlink(dir.file(""), dir.file("a/b/loop"));
}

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
  oddTree(dir);
  const Found want = depthFirst(dir.path());
  ASSERT_FALSE(want.empty());
  EXPECT_TRUE(std::find(want.begin(), want.end(), std::make_pair(std::string("link_to_dir"), true)) != want.end());
  EXPECT_TRUE(std::find(want.begin(), want.end(), std::make_pair(std::string("a/b/loop"), true)) != want.end());
  for (unsigned workers : {1u, 2u, 7u}) EXPECT_EQ(parallel(dir.path(), workers), want) << workers << " workers";

  // Roots that are no directory to walk: missing, a file, a link to a
  // file, a skipped name.
  EXPECT_TRUE(parallel(dir.file("missing"), 4).empty());
  EXPECT_EQ(parallel(dir.file("a.c"), 4), (Found{{".", false}}));
  EXPECT_EQ(parallel(dir.file("a/link_to_file"), 4), (Found{{".", true}}));
  EXPECT_TRUE(parallel(dir.file("build"), 4).empty());
  EXPECT_TRUE(parallel(dir.file("empty"), 4).empty());
}

// A directory the walk may not read is left out with what is below it; the
// rest is still found. Root reads every directory, so the walk runs in a
// child that gives up root first.
TEST(ParallelWalk, LeavesOutUnreadableDirectories) {
  test::TempDir dir;
  oddTree(dir);
  dir.write("locked/secret.txt", "x\n");
  dir.write("locked/sub/more.txt", "x\n");
  ::chmod(dir.path().c_str(), 0755);
  Found want = depthFirst(dir.path());
  want.erase(std::remove_if(want.begin(), want.end(), [](const auto& f) { return f.first.rfind("locked/", 0) == 0; }),
             want.end());
  ::chmod(dir.file("locked").c_str(), 0);
  struct Unlock {
    std::string path;
    ~Unlock() { ::chmod(path.c_str(), 0755); }  // so that the directory can be removed
  } unlock{dir.file("locked")};
  EXPECT_EXIT(
      {
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
        if (::access(dir.file("locked").c_str(), R_OK) == 0) std::_Exit(4);
        std::_Exit(parallel(dir.path(), 4) == want && depthFirst(dir.path()) == want ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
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
