// Skill files that only POSIX systems have: FIFOs and links to devices.
#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "skills/skill.hpp"
#include "support/hang_guard.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quorrin;
using namespace quorrin::skills;
using quorrin::test::TempDir;
using ::testing::HasSubstr;

namespace {

TEST(SkillLoad, OnlyARegularSkillFileIsRead) {
  // A FIFO nobody writes would block the loader; a link to a device would be
  // read without end. Both are reported as broken skills, at once.
  TempDir s;
  fs::create_directories(s.file("root/fifo"));
  ASSERT_EQ(::mkfifo(s.file("root/fifo/SKILL.md").c_str(), 0644), 0);
  fs::create_directories(s.file("root/device"));
  fs::create_symlink("/dev/urandom", s.file("root/device/SKILL.md"));
  s.write("root/good/SKILL.md", "---\nname: good\ndescription: fine\n---\n");
  test::HangGuard guard("loading skills beside a FIFO and a device");
  auto [skills, errs] = LoadDir(s.file("root"));
  ASSERT_EQ(skills.size(), 1u);
  EXPECT_EQ(skills[0].Name, "good");
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_THAT(errs[0].text(), HasSubstr("not a regular file"));
  EXPECT_THAT(errs[1].text(), HasSubstr("not a regular file"));
}

}  // namespace
