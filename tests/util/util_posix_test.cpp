// The POSIX side of whole-file writes: mode bits, locks held by other
// processes, FIFOs and devices, symbolic links.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "util/files.hpp"

namespace quorrin {
namespace {

// TearDown clears any atomic-write fault hook, so an injected failure cannot reach later tests.
class AtomicWritePosix : public ::testing::Test {
 protected:
  void TearDown() override { set_atomic_write_fault_for_test(nullptr); }
  test::TempDir tmp_{"qt_atomic_"};
  std::filesystem::path dir_ = tmp_.path();
};

TEST_F(AtomicWritePosix, KeepsModeOrTakesTheForcedOne) {
  std::string p = (dir_ / "f.txt").string();
  ASSERT_TRUE(write_file_atomic(p, "one"));
  ::chmod(p.c_str(), 0750);
  ASSERT_TRUE(write_file_atomic(p, "two"));
  struct stat st{};
  ::stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_EQ(*read_file(p), "two");

  EXPECT_TRUE(write_file_atomic(p, "x", {.force_mode = 0600}));
  ::stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicWritePosix, AbandonedTemporaryFilesGoWithTheNextWrite) {
  const std::string p = (dir_ / "f.txt").string();
  // Writes a file and backdates both access and modification times by age_seconds, so the writer's
  // cleanup can judge how old it is.
  auto make = [&](const std::string& name, int age_seconds) {
    std::string path = (dir_ / name).string();
    test::write_text(path, "partial");
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = ::time(nullptr) - age_seconds;
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, path.c_str(), ts, 0);
    return path;
  };
  make(".f.txt.tmp1a2b3c", 3600);     // left by a killed writer: goes
  make(".f.txt.tmpdeadbeef", 86400);  // goes
  make(".f.txt.tmp77", 0);            // just created by a writer about to lock it: stays
  make(".f.txt.tmpxyz", 3600);        // not a temporary name of ours: stays
  make(".g.txt.tmp1a2b", 3600);       // another file's: stays
  make("f.txt.tmp1a2b", 3600);        // stays
  // A live writer in another process holds its lock: stays however old.
  std::string held = make(".f.txt.tmp4e4e", 3600);
  // The child opens the held temporary, takes an exclusive flock and pauses forever. The lock
  // lasts until the child is killed after the write.
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open(held.c_str(), O_RDONLY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    for (;;) ::pause();
  }
  ASSERT_GT(child, 0);
  // Wait until the child holds the lock (it never gives it up).
  for (;;) {
    // Probes with a non-blocking exclusive lock, where failure means the child holds it. On
    // success the lock is released at once so the child can still take it.
    int probe = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    bool locked = ::flock(probe, LOCK_EX | LOCK_NB) != 0;
    if (!locked) ::flock(probe, LOCK_UN);
    ::close(probe);
    if (locked) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // Runs while the child holds its lock, so cleanup has to skip .f.txt.tmp4e4e.
  ASSERT_TRUE(write_file_atomic(p, "whole"));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // Of the seven planted files, only .f.txt.tmp1a2b3c and .f.txt.tmpdeadbeef are gone: both are
  // old, unlocked, and carry the target's dot prefix plus a hex suffix.
  EXPECT_EQ(names, (std::vector<std::string>{".f.txt.tmp4e4e", ".f.txt.tmp77", ".f.txt.tmpxyz", ".g.txt.tmp1a2b",
                                             "f.txt", "f.txt.tmp1a2b"}));
  EXPECT_EQ(*read_file(p), "whole");
}

TEST(ReadFile, OnlyRegularFilesAndWithoutBlocking) {
  test::TempDir tmp("qt_read_");
  const std::string fifo = tmp.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", tmp.file("zero"));
  std::filesystem::create_symlink(fifo, tmp.file("to-fifo"));
  // A FIFO, a link to a device, a link to a FIFO and a device itself are all refused before
  // reading, where a FIFO could block and a device never ends. The error names the path as given,
  // not the link target.
  for (const std::string& p : {fifo, tmp.file("zero"), tmp.file("to-fifo"), std::string("/dev/urandom")}) {
    auto r = read_file(p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().text(), "read " + p + ": not a regular file");
  }
  auto dir = read_file(tmp.path());
  ASSERT_FALSE(dir);
  // A directory fails with the system's own message instead.
  EXPECT_EQ(dir.error().text(), "read " + tmp.path() + ": Is a directory");
}

TEST(ResolveLinks, FollowsDanglingLinksToWhereTheyPoint) {
  test::TempDir tmp("qt_links_");
  namespace fs = std::filesystem;
  char real[PATH_MAX];
  // Resolving the temp root first keeps expected paths exact even when the temp root sits behind a
  // symlink.
  ASSERT_NE(::realpath(tmp.path().c_str(), real), nullptr);
  const std::string r = real;
  fs::create_directories(r + "/shared");
  fs::create_directories(r + "/a/b");
  fs::create_symlink("shared/cfg.txt", r + "/cfg.txt");
  fs::create_symlink("../../shared/x.txt", r + "/a/b/x.txt");
  fs::create_symlink("a/b", r + "/ab");
  fs::create_symlink("hop.txt", r + "/start.txt");
  fs::create_symlink(r + "/shared/end.txt", r + "/hop.txt");
  fs::create_symlink("loop2", r + "/loop1");
  fs::create_symlink("loop1", r + "/loop2");
  // The cases cover links to targets that do not exist, a link chain ending at a missing file, and
  // '..' after a linked directory. A path that passes through no link comes back unchanged.
  struct Case {
    std::string in, want;
  } cases[] = {
      {r + "/cfg.txt", r + "/shared/cfg.txt"},
      {r + "/a/b/x.txt", r + "/shared/x.txt"},
      {r + "/ab/x.txt", r + "/shared/x.txt"},  // ".." after a linked directory
      {r + "/start.txt", r + "/shared/end.txt"},
      {r + "/missing/dir/f", r + "/missing/dir/f"},
      {r + "/shared", r + "/shared"},
  };
  // loop1 and loop2 point at each other; the call after this loop is only required to return.
  for (const auto& c : cases) EXPECT_EQ(resolve_links(c.in), c.want) << c.in;
  (void)resolve_links(r + "/loop1");  // ends
}

}  // namespace
}  // namespace quorrin
