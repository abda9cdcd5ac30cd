#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/sandbox.hpp"
#include "tools/policy.hpp"
#include "tools/todo.hpp"
#include "tools/tools_fixture.hpp"

namespace quorrin::tools::ext::testing {

using namespace tools::testing;
namespace {

class TodoTest : public ToolsTest {};

TEST_F(TodoTest, ReplacesTheListAndCounts) {
  // Content is trimmed on the way in ("  write tests " becomes "write tests"), and the reply
  // counts each status, here one of each.
  EXPECT_EQ(ok("todo_write", R"({"todos":[
      {"content":"  write tests ","status":"completed"},
      {"content":"build","status":"in_progress"},
      {"content":"ship","status":"pending"}]})"),
            "Updated todo list: 1 pending, 1 in progress, 1 completed.");
  auto items = reg.Todos()->Snapshot();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], (TodoItem{"write tests", "completed"}));
  EXPECT_EQ(items[2], (TodoItem{"ship", "pending"}));
  EXPECT_EQ(dump_json(Json(items[1])), R"({"content":"build","status":"in_progress"})");

  EXPECT_EQ(ok("todo_write", R"({"todos":[]})"), "Updated todo list: 0 pending, 0 in progress, 0 completed.");
  EXPECT_TRUE(reg.Todos()->Snapshot().empty());
  ok("todo_write", R"({"todos":[{"content":"a","status":"pending"}]})");
  EXPECT_EQ(ok("todo_write", "{}"), "Updated todo list: 0 pending, 0 in progress, 0 completed.");
}

TEST_F(TodoTest, InvalidListsAreRefusedAndKeepThePreviousOne) {
  ok("todo_write", R"({"todos":[{"content":"keep me","status":"pending"}]})");
  // Read after the accepted write. Every refused case below must leave this version unchanged.
  const uint64_t version = reg.Todos()->Version();
  struct Case {
    const char* args;
    const char* error;
  };
  // Duplicates are found after trimming (" same " equals "same"). Status must match exactly in
  // lower case. Blank or non-JSON input is refused as a payload error.
  const Case cases[] = {
      {R"({"todos":[{"content":"ok","status":"pending"},{"content":"   ","status":"pending"}]})",
       "Error: invalid todo: `content` must be a non-empty string"},
      {R"({"todos":[{"content":"same","status":"pending"},{"content":" same ","status":"completed"}]})",
       "Error: invalid todos: duplicate content \"same\""},
      {R"({"todos":[{"content":"a","status":"done"}]})",
       "Error: invalid todo: unknown status \"done\" (want pending, in_progress or completed)"},
      {R"({"todos":[{"content":"a","status":"In_Progress"}]})",
       "Error: invalid todo: unknown status \"In_Progress\" (want pending, in_progress or completed)"},
      {"not json at all", "Error: invalid todo payload: could not parse JSON"},
      {"   ", "Error: invalid todo payload: empty input"},
  };
  for (const auto& c : cases) EXPECT_EQ(err("todo_write", c.args), c.error) << c.args;
  // Observers see writes by the version: a refused list is none.
  EXPECT_EQ(reg.Todos()->Version(), version);
  ok("todo_write", R"({"todos":[{"content":"keep me","status":"pending"}]})");
  EXPECT_EQ(reg.Todos()->Version(), version + 1) << "the same list written again is a write";
  auto items = reg.Todos()->Snapshot();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].content, "keep me");
}

TEST_F(TodoTest, SystemInfoNamesTheBuildAndWhatTheSandboxEnforces) {
  auto full = ok("system_info", "");
  // Only the first line names the platform. It is compared exactly on the two Linux builds listed;
  // on any other build only its OS= prefix is checked.
  std::string first = full.substr(0, full.find('\n'));
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(first, "OS=linux ARCH=amd64");
#elif defined(__linux__) && defined(__aarch64__)
  EXPECT_EQ(first, "OS=linux ARCH=arm64");
#else
  EXPECT_EQ(first.rfind("OS=", 0), 0u);
#endif
  // The second line follows the mode at the moment of the call.
  EXPECT_THAT(full, ::testing::HasSubstr("\nSANDBOX=workspace-write: "));
  EXPECT_THAT(full, ::testing::HasSubstr(platform::SandboxSupport().enforced() ? "enforced by the kernel (Landlock ABI "
                                                                                 : "commands are not confined"));
  // Changing the policy mode changes the SANDBOX line on the very next call, without rebuilding
  // the registry.
  reg.GetPolicy()->Set(tools::kDangerFullAccess, "never");
  EXPECT_THAT(ok("system_info", ""), ::testing::EndsWith("\nSANDBOX=danger-full-access: commands and tools may write anywhere"));
  reg.GetPolicy()->Set(tools::kReadOnly, "ask");
  EXPECT_THAT(ok("system_info", ""), ::testing::HasSubstr("\nSANDBOX=read-only: shell and run_tests are unavailable"));
  auto tool = reg.Get(Context::background(), "system_info");
  ASSERT_TRUE(tool);
  // system_info takes no arguments, so its schema is null.
  EXPECT_TRUE(tool->Schema.is_null());
}

}  // namespace
}  // namespace quorrin::tools::ext::testing
