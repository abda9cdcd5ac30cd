/*
 * Tests the memory tool through its Run entry point. The first test checks its name, description
 * and JSON schema. The second runs every action against a store kept in a temporary file. Replies
 * and errors are compared as whole strings. Generated ids are checked with full-match regular
 * expressions, because their numeric part varies from run to run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "memory/store.hpp"
#include "support/temp_dir.hpp"
#include "tools/ext/ext_tools.hpp"
#include "support/platform_only.hpp"

using namespace quorrin;
using namespace quorrin::tools;
using namespace quorrin::tools::ext;
using quorrin::test::TempDir;

namespace {

// The whole text matches the (ECMAScript) expression; gtest's own regular
// expressions on Windows have no character classes.
MATCHER_P(FullyMatches, pattern, "fully matches " + ::testing::PrintToString(std::string(pattern))) {
  // The pattern is compiled on every call. regex_match succeeds only when the whole string
  // matches, not just a part of it.
  return std::regex_match(std::string(arg), std::regex(pattern));
}

struct Outcome {
  std::string output;
  std::string error;
};

// Turns a tool result into two plain strings, with an empty error when the run succeeded, so that
// test cases can compare both with EXPECT_EQ.
Outcome run(const Tool& t, const std::string& args) {
  auto r = t.Run(Context::background(), args);
  return {r.output, r.error ? r.error->text() : ""};
}

TEST(MemoryTool, DescriptionAndSchema) {
  // A null store still yields a complete tool with a name and schema. Only running an action
  // reports that memory is unavailable.
  Tool t = MakeMemoryTool(nullptr);
  EXPECT_EQ(t.Name, "memory");
  EXPECT_TRUE(t.Description.starts_with("Keep a note that survives this conversation, or manage the notes you have. "
                                        "Input is JSON: {\"action\":\"add|list|forget|clear\","));
  EXPECT_TRUE(t.Description.ends_with("so keep them short and few."));
  EXPECT_EQ(dump_json(t.Schema["required"]), "[\"action\"]");
  EXPECT_EQ(dump_json(t.Schema["properties"]["action"]),
            "{\"type\":\"string\",\"description\":\"One of add, list, forget, clear.\",\"enum\":[\"add\",\"list\","
            "\"forget\",\"clear\"]}");
  EXPECT_EQ(dump_json(t.Schema["properties"]["kind"]["enum"]), "[\"user\",\"project\"]");
  EXPECT_EQ(run(t, "{\"action\":\"list\"}").error, "memory is not available");
}

TEST(MemoryTool, Actions) {
  TempDir s;
  auto store = memory::NewStore(s.file("memory.json"));
  Tool t = MakeMemoryTool(store);

  // Action names are trimmed and matched without regard to case, so " LIST " lists the store,
  // which is still empty here.
  EXPECT_EQ(run(t, "{\"action\":\" LIST \"}").output, "目前没有记忆。");
  // "save" is accepted as add and the text is trimmed. The unknown kind "whatever" falls back to
  // user, and the first note's id ends in -0.
  auto added = run(t, "{\"action\":\"save\",\"text\":\" Prefers short answers \",\"kind\":\"whatever\"}");
  EXPECT_THAT(added.output, FullyMatches("已记住（user，id=m[0-9]+-0）：Prefers short answers"));
  // JSON inside surrounding prose is still found. "remember" adds a note, and " Project " is
  // trimmed and lowercased to project.
  auto proj = run(t, "Sure: {\"action\":\"remember\",\"text\":\"Uses Ninja\",\"kind\":\" Project \"} done");
  EXPECT_THAT(proj.output, FullyMatches("已记住（project，id=m[0-9]+-1）：Uses Ninja"));
  ASSERT_EQ(store->Count(), 2);

  auto listed = run(t, "{}").output;
  EXPECT_THAT(listed, FullyMatches("共 2 条记忆：\n- \\[[a-z]+\\] .* \\(m[0-9]+-[01]\\)\n- \\[[a-z]+\\] .* \\(m[0-9]+-[01]\\)"));
  EXPECT_EQ(run(t, "{\"action\":\"read\"}").output, listed);

  // Uses a real id so the delete case can succeed, padded with spaces that the tool trims.
  std::string id = store->List()[0].ID;
  struct Case {
    std::string args, output, error;
  } cases[] = {
      {"{\"action\":\"forget\"}", "", "forget 需要 id"},
      {"{\"action\":\"forget\",\"id\":\"m1-9\"}", "", "没有找到记忆 m1-9"},
      {"{\"action\":\"delete\",\"id\":\" " + id + " \"}", "已删除记忆 " + id, ""},
      {"{\"action\":\"add\",\"text\":\"  \"}", "", "记忆内容不能为空"},
      {"{\"action\":\"purge\"}", "", "未知的 action \"purge\"，可用：add, list, forget, clear"},
      {"{\"action\":5}", "", "action must be one of add, list, forget, clear"},
      {"no json here", "", "action must be one of add, list, forget, clear"},
      {"{\"action\":\"clear\"}", "已清空全部记忆。", ""},
  };
  for (const auto& c : cases) {
    auto o = run(t, c.args);
    EXPECT_EQ(o.output, c.output) << c.args;
    EXPECT_EQ(o.error, c.error) << c.args;
  }
  EXPECT_EQ(store->Count(), 0);
}

}  // namespace
