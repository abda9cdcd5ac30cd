// The binding table: the one surface a host calls.
#include <algorithm>
#include <set>

#include "app/description.hpp"
#include "app/operations.hpp"
#include "app_fixture.hpp"
#include "tools/sandbox.hpp"

namespace quorrin::app::test {
namespace {

// Exercises the binding table through the fixture's call helper, the way a host reaches the app.
// The tests cover four things: that the listed names and the dispatcher agree, that arguments are
// checked before any work, how numbers outside a range are handled, and how each result shape
// turns into a resolved value or a rejection. Tests that need the app started call start()
// themselves. The others talk to an App that was built but never started. Rejection texts are
// compared in full, so any rewording of a message breaks these tests.
class BindingsTest : public AppTest {};

// The set built from the names must be as large as the list, which rules out duplicates. The list
// must also already be sorted.
TEST_F(BindingsTest, TableMatchesTheOperationList) {
  auto names = OperationNames();
  std::set<std::string> listed(names.begin(), names.end());
  EXPECT_EQ(listed.size(), names.size()) << "duplicate names in the table";
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const auto& name : names) {
    EXPECT_TRUE(IsOperation(name)) << name;
    // Null arguments are used, so most operations reject. The check only requires that none of
    // them falls through to the dispatcher's unknown-name rejection. A successful call has no
    // rejection, so it passes as well.
    EXPECT_NE(call(name, nullptr).rejection, "unknown operation " + name);
  }
  EXPECT_FALSE(IsOperation("NoSuchOperation"));
  // "ask" is refused even though a listed operation differs from it only by case and suffix.
  EXPECT_FALSE(IsOperation("ask")) << "names are matched exactly";
}

// Each operation appears twice, once with an argument of the wrong type and once with a well-typed
// argument. This shows that the type check comes first and the login check second. Account and
// Logout succeed with no login.
TEST_F(BindingsTest, AccountOperationsCheckArgumentsAndNeedALogin) {
  start();
  struct Case {
    const char* op;
    Json args;
    std::optional<std::string> rejection;
  };
  std::vector<Case> cases = {
      {"Login", Json::array({"u"}), "Login: expected 2 arguments, got 1"},
      {"Login", Json::array({"u", ""}), "请输入用户名和密码"},
      {"SelectToken", Json::array({"7"}), "SelectToken: argument 1 (token id) must be an integer, got string"},
      {"SelectToken", Json::array({7}), "尚未登录"},
      {"StartTopUp", Json::array({"5", "alipay"}), "StartTopUp: argument 1 (amount) must be a number, got string"},
      {"StartTopUp", Json::array({2.5, "alipay"}), "请先登录账号"},
      {"CheckTopUp", Json::array({"T1"}), "请先登录账号"},
      {"AccountModels", Json::array(), "尚未登录"},
      {"SwitchNode", Json::array({"nowhere"}), "未知的节点 \"nowhere\""},
      {"Account", Json::array(), std::nullopt},
      {"Logout", Json::array(), std::nullopt},
  };
  // Rejections are compared as optionals, so the std::nullopt cases require the call to succeed.
  for (const auto& c : cases) EXPECT_EQ(call(c.op, c.args).rejection, c.rejection) << c.op << " " << c.args.dump();
}

// None of these cases calls start(), so argument checking works on an App that has not started.
// Argument positions in the messages count from 1. The text after "got" names the JSON type of the
// whole argument, so a bad element inside a list is still reported as "got array".
TEST_F(BindingsTest, ArgumentCountsAndTypesAreRejectedClearly) {
  struct Case {
    const char* op;
    Json args;
    std::string rejection;
  };
  std::vector<Case> cases = {
      {"AddMCPServer", Json::array({"fs", "npx"}), "AddMCPServer: expected 3 arguments, got 2"},
      {"Permissions", Json::array({1}), "Permissions: expected 0 arguments, got 1"},
      {"SetPermission", Json::object(), "SetPermission: arguments must be a JSON array, got object"},
      {"SetPermission", Json::array({5}), "SetPermission: argument 1 (preset id) must be a string, got number"},
      {"ApplySettings", Json::array({"u", "k", "m", "many", 0}),
       "ApplySettings: argument 4 (context tokens) must be an integer, got string"},
      {"ApplySettings", Json::array({"u", "k", "m", 1.5, 0}),
       "ApplySettings: argument 4 (context tokens) must be an integer, got number"},
      {"ResolveApproval", Json::array({"ap-1", "yes"}),
       "ResolveApproval: argument 2 (allow) must be a boolean, got string"},
      {"AddMCPServer", Json::array({"fs", "npx", Json::array({"-y", 3})}),
       "AddMCPServer: argument 3 (arguments) must be a list of strings, got array"},
      {"AskStream", Json::array({"s", "p", Json::array(), Json::array({"file"}), Json::array()}),
       "AskStream: argument 4 (files) must be a list of objects with string members name and content, got array"},
      {"AskStream", Json::array({"s", "p", Json::array(), Json::array(), Json::array({{{"role", 1}}})}),
       "AskStream: argument 5 (history) must be a list of objects with string members role and content, got array"},
      {"SavePersona", Json::array({"x"}), "SavePersona: argument 1 (persona) must be a persona object, got string"},
      {"SavePersona", Json::array({{{"name", true}}}),
       "SavePersona: argument 1 (persona): persona: \"name\" must be a string"},
      {"NoSuchOperation", Json::array(), "unknown operation NoSuchOperation"},
  };
  for (const auto& c : cases) {
    auto r = call(c.op, c.args);
    // ASSERT stops the case before *r.rejection is read from a call that unexpectedly succeeded.
    ASSERT_FALSE(r.ok()) << c.op;
    EXPECT_EQ(*r.rejection, c.rejection);
  }
}

TEST_F(BindingsTest, OutOfRangeNumbersAreClampedOrRejected) {
  // INT64_MAX as context tokens and 2^40 as the last argument are both accepted, and the call
  // configures normally.
  auto r = call("ApplySettings", Json::array({server_.base_url(), "k", "m", INT64_MAX, int64_t{1} << 40}));
  ASSERT_TRUE(r.ok()) << *r.rejection;
  EXPECT_EQ(r.value, "configured: model=m");
  // 1<<63 is 9223372036854775808, one more than INT64_MAX. As an unsigned JSON number it does not
  // fit an int64, so it is refused as a non-integer.
  r = call("ApplySettings", Json::array({server_.base_url(), "k", "m", Json(uint64_t{1} << 63), 0}));
  EXPECT_EQ(*r.rejection, "ApplySettings: argument 4 (context tokens) must be an integer, got number");
  // 1e300 is a floating JSON number, so it is refused where an integer count is expected, whatever
  // its size.
  r = call("CompactContext", Json::array({Json::array(), 1e300}));
  EXPECT_EQ(*r.rejection, "CompactContext: argument 2 (user turns to keep) must be an integer, got number");
}

TEST_F(BindingsTest, ResultsAndRejectionsOfTheThreeShapes) {
  start();
  // A single string result always resolves, also for failures.
  auto r = call("AskStream", Json::array({"s", "p", nullptr, nullptr, nullptr}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, "error: not configured yet (call Configure first)");
  // A (value, error) pair rejects with the error's text.
  r = call("SetPermission", Json::array({"bogus"}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(*r.rejection, "未知的权限预设 \"bogus\"");
  // A value resolves with the record's JSON keys.
  r = call("Permissions");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value["current"]["id"], "workspace-write");
  EXPECT_EQ(r.value["default"], "workspace-write");
  EXPECT_EQ(r.value["workspace"], workspace_);
  EXPECT_EQ(r.value["shellIsSandboxed"], tools::KernelSandboxAvailable());
  EXPECT_TRUE(r.value["sandboxNote"].is_string());
  EXPECT_EQ(r.value["presets"].size(), 4u);
  // An error-only operation resolves with null.
  r = call("RevealInExplorer", Json::array({""}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(*r.rejection, "路径为空");
  r = call("AgentModes");
  // Every agent mode starts off. Comparing the dump pins the exact key set and its order.
  EXPECT_EQ(r.value.dump(), R"({"collab":false,"plan":false,"review":false,"selfTest":false})");
  EXPECT_EQ(call("ShellEnabled").value, true);
  EXPECT_EQ(call("StopStream").value, "idle");
  for (const char* op : {"Tools", "ToolCatalog", "ToolProviders", "Subagents", "Memories"})
    EXPECT_EQ(call(op).value, Json::array()) << op;
  // Before configuration, compaction resolves with compacted false and a note rather than
  // rejecting, and it still reports the marker.
  r = call("CompactContext", Json::array({Json::array(), 0}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value["note"], "尚未配置模型，无法压缩上下文。");
  EXPECT_EQ(r.value["compacted"], false);
  EXPECT_EQ(r.value["marker"], "[compacted-history]");
  // The memory operations reject until the agent is configured.
  r = call("AddMemory", Json::array({"user", "x"}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(*r.rejection, "尚未配置，请先填写模型设置");
  EXPECT_EQ(*call("ForgetMemory", Json::array({"m1"})).rejection, "尚未配置");
  EXPECT_EQ(*call("ClearMemories").rejection, "尚未配置");
}

}  // namespace
}  // namespace quorrin::app::test
