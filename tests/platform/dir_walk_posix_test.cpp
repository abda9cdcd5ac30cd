// The directory walk where POSIX permissions decide what may be read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/walk_fixture.hpp"

namespace quorrin::platform {
namespace {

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

}  // namespace
}  // namespace quorrin::platform
