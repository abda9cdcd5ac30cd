// The trees and the two walks the directory walk's tests compare.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dir_walk.hpp"
#include "support/temp_dir.hpp"

namespace quorrin::platform {

inline bool skipBuild(std::string_view name) { return name == "build" || name == ".git"; }

using Found = std::vector<std::pair<std::string, bool>>;  // rel, is_link

inline Found depthFirst(const std::string& root) {
  Found out;
  walkTree(root, skipBuild, [&](const WalkEntry& e) {
    out.emplace_back(std::string(e.rel()), e.is_symlink());
    return WalkAction::Continue;
  });
  return out;
}

inline Found parallel(const std::string& root, unsigned workers) {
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
// Returns whether the links were made: where only privileged users may
// make symbolic links (Windows), the tree has none.
inline bool oddTree(const test::TempDir& dir) {
  for (const char* rel : {"a/x.txt", "a-b/y.txt", "a.c", "a/b/c/deep.txt", "a/b-/z.txt", "A/upper.txt",
                          "build/no.txt", "a/build/no.txt", "a/.git/no.txt", "builder/yes.txt", ".hidden/h.txt",
                          "sp ace/f.txt", "ü/umlaut.txt"}) {
    dir.write(rel, "x\n");
  }
  std::filesystem::create_directories(dir.file("empty/inner"));
  std::error_code ec;
  std::filesystem::create_directory_symlink(dir.file("a"), dir.file("link_to_dir"), ec);
  if (ec) return false;
  std::filesystem::create_symlink(dir.file("a.c"), dir.file("a/link_to_file"));
  std::filesystem::create_symlink(dir.file("missing"), dir.file("dangling"));
  std::filesystem::create_directory_symlink(dir.file(""), dir.file("a/b/loop"));
  return true;
}

}  // namespace quorrin::platform
