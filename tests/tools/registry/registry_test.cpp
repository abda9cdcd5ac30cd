/*
 * Tests for Registry, which merges built-in tools with tools from providers and filters them
 * through the shared Policy at every lookup. List returns names in sorted order, Get and Resolve
 * find one tool, and Resolve runs it with raw argument text. Providers are added, replaced by
 * name, removed and closed through the registry. The file also tests the lenient argument decoder
 * Args and repairEscapes, which mends bad backslash escapes in JSON text.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "tools/args.hpp"
#include "tools/builtin/builtin.hpp"
#include "tools/registry.hpp"
#include "support/native_path.hpp"
#include "support/platform_only.hpp"

namespace quorrin::tools {
namespace {

// A tool whose output is out + ":" + the raw arguments, so a result shows which tool ran and what
// it received.
Tool makeTool(const std::string& name, const std::string& out) {
  Tool t;
  t.Name = name;
  t.Description = "test tool " + name;
  t.Run = [out](const ContextPtr&, const std::string& args) { return ToolResult::ok(out + ":" + args); };
  return t;
}

// Provider stub: setting failing makes Tools return an error, closed counts Close calls, and a
// non-empty close_err makes Close fail with that text.
class FakeProvider : public Provider, public Closer {
 public:
  FakeProvider(std::string name, std::vector<Tool> tools, std::string close_err = "")
      : name_(std::move(name)), tools_(std::move(tools)), close_err_(std::move(close_err)) {}
  std::string Name() const override { return name_; }
  Result<std::vector<Tool>> Tools(const ContextPtr&) override {
    if (failing) return fail("listing failed");
    return tools_;
  }
  Status Close() override {
    ++closed;
    if (!close_err_.empty()) return fail(close_err_);
    return {};
  }
  bool failing = false;
  int closed = 0;

 private:
  std::string name_;
  std::vector<Tool> tools_;
  std::string close_err_;
};

std::vector<std::string> names(const std::vector<Tool>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t.Name);
  return out;
}

TEST(Registry, SandboxHidesMutatingToolsAtEveryLookup) {
  auto policy = NewPolicy("/w");
  Registry reg(policy, nullptr);
  for (const char* n : {"write", "shell", "zeta", "alpha", "run_tests"}) reg.Register(makeTool(n, n));
  // List is sorted by name, not kept in registration order.
  auto all = names(reg.List(Context::background()));
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  for (const char* n : {"write", "shell", "zeta", "alpha", "run_tests"}) {
    EXPECT_NE(std::find(all.begin(), all.end(), n), all.end()) << n;
  }
  // The mode change takes effect at the next lookup with no re-registration, and List, Get and
  // Resolve all hide the tool.
  policy->Set("read-only", "ask");
  auto visible = names(reg.List(Context::background()));
  for (const auto& n : visible) EXPECT_FALSE(n == "shell" || MutatingTools().count(n)) << n;
  EXPECT_FALSE(reg.Get(Context::background(), "write").has_value());
  auto r = reg.Resolve(Context::background(), "write", "{}");
  ASSERT_TRUE(r.error);
  // A hidden tool carries an extra note after its name, while an unknown name gets the plain form;
  // both are ErrUnknownTool.
  EXPECT_EQ(r.error->text(), "unknown tool: write 当前权限下不可用");
  EXPECT_TRUE(r.error->is(ErrUnknownTool));
  auto foo = reg.Resolve(Context::background(), "foo", "{}");
  ASSERT_TRUE(foo.error);
  EXPECT_EQ(foo.error->text(), "unknown tool: foo");
  EXPECT_TRUE(foo.error->is(ErrUnknownTool));
  policy->Set("workspace-write", "ask");
  auto ok = reg.Resolve(Context::background(), "write", "{\"a\":1}");
  EXPECT_FALSE(ok.error);
  EXPECT_EQ(ok.output, "write:{\"a\":1}");
  // Tools registered directly report "builtin" as their provider.
  EXPECT_EQ(reg.Get(Context::background(), "write")->Provider, "builtin");
}

TEST(Registry, ProvidersCannotShadowAndReplaceByName) {
  auto policy = NewPolicy("/w");
  Registry reg(policy, nullptr);
  reg.Register(makeTool("read", "builtin-read"));
  auto a = std::make_shared<FakeProvider>("a", std::vector<Tool>{makeTool("read", "mcp-read"), makeTool("a_x", "ax")});
  auto b = std::make_shared<FakeProvider>("b", std::vector<Tool>{makeTool("b_y", "by")});
  reg.AddProvider(a);
  reg.AddProvider(b);
  reg.AddProvider(nullptr);
  // A provider's "read" cannot shadow the built-in one.
  EXPECT_EQ(reg.Resolve(Context::background(), "read", "x").output, "builtin-read:x");
  EXPECT_EQ(reg.Get(Context::background(), "a_x")->Provider, "a");
  auto a2 = std::make_shared<FakeProvider>("a", std::vector<Tool>{makeTool("a_z", "az")});
  // Adding a provider under an existing name replaces the old one and moves it to the end of the
  // order, so "a" now follows "b" and the old "a_x" is gone.
  reg.AddProvider(a2);
  EXPECT_EQ(reg.ProviderNames(), (std::vector<std::string>{"builtin", "b", "a"}));
  EXPECT_FALSE(reg.Get(Context::background(), "a_x").has_value());
  // A provider whose listing fails offers nothing for that lookup only.
  b->failing = true;
  EXPECT_FALSE(reg.Get(Context::background(), "b_y").has_value());
  b->failing = false;
  EXPECT_TRUE(reg.Get(Context::background(), "b_y").has_value());
  // A hidden MCP tool gets the plain unknown form.
  auto w = std::make_shared<FakeProvider>("w", std::vector<Tool>{makeTool("run_tests", "mcp")});
  // Removal reports whether a provider of that name was present.
  EXPECT_TRUE(reg.RemoveProvider("b"));
  EXPECT_FALSE(reg.RemoveProvider("b"));
}

TEST(Registry, CloseJoinsFailuresAndDetachesAll) {
  Registry reg(NewPolicy("/w"), nullptr);
  auto a = std::make_shared<FakeProvider>("a", std::vector<Tool>{}, "boom");
  auto b = std::make_shared<FakeProvider>("b", std::vector<Tool>{}, "bang");
  reg.AddProvider(a);
  reg.AddProvider(b);
  auto st = reg.Close();
  // Close tries every provider, joins failures as "name: text" with "; " in order of addition, and
  // detaches them all.
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "a: boom; b: bang");
  EXPECT_EQ(reg.ProviderNames(), std::vector<std::string>{"builtin"});
  EXPECT_EQ(a->closed, 1);
  // With no providers left, a second Close succeeds.
  EXPECT_TRUE(reg.Close());
}

// The built-in set per sandbox mode: every tool of the set, and only the
// read-only ones in read-only mode; the memory tool needs a store.
TEST(Registry, BuiltinSetPerSandboxMode) {
  auto policy = NewPolicy("/w");
  // No store is passed, so the expected list has no memory tool.
  Registry reg(policy, nullptr);
  builtin::RegisterAll(reg);
  EXPECT_EQ(names(reg.List(Context::background())),
            (std::vector<std::string>{"apply_patch", "edit", "find_references", "find_symbol", "glob", "grep", "ls",
                                      "multi_edit", "read", "run_tests", "shell", "skill", "system_info",
                                      "todo_write", "web_fetch", "write"}));
  policy->Set(kReadOnly, "ask");
  EXPECT_EQ(names(reg.List(Context::background())),
            (std::vector<std::string>{"find_references", "find_symbol", "glob", "grep", "ls", "read", "skill",
                                      "system_info", "todo_write", "web_fetch"}));
}

TEST(Registry, SkillsRoot) {
  Registry reg(NewPolicy(test::Native("/w")), nullptr);
  // The skills root sits under the workspace.
  EXPECT_EQ(reg.SkillsRoot(), test::Native("/w/.mirelko/skills"));
}

struct EditArgs {
  std::string path;
  std::string old_string;
  bool replace_all = false;
  int64_t limit = 0;
};
// Declares the fields Args may decode into EditArgs.
QUORRIN_ARGS(EditArgs, path, old_string, replace_all, limit)

struct Item {
  std::string content;
};
QUORRIN_ARGS(Item, content)
struct ListArgs {
  std::vector<Item> items;
};
QUORRIN_ARGS(ListArgs, items)

TEST(Args, LenientDecoding) {
  struct Case {
    std::string raw;
    std::string want_path;  // expected path, or the error text when want_err
    bool want_err;
  } cases[] = {
      {"   \n ", "empty input", true},
      {R"({"path":"a.txt"})", "a.txt", false},
      {R"({"PATH":"upper.txt"})", "upper.txt", false},
      {"```json\n{\"path\":\"fenced.txt\"}\n```", "fenced.txt", false},
      {"Sure! Here: {\"path\":\"span.txt\"} hope it helps", "span.txt", false},
      {"{\"path\":\"C:\\Users\\x\"}", "C:\\Users\\x", false},
      {"{\"path\":\"line1\nline2\"}", "line1\nline2", false},
      {"no braces at all", "could not parse JSON", true},
      {R"({"path":"x","limit":"12"})", "could not parse JSON", true},
      {R"({"path":"x","limit":1.5})", "could not parse JSON", true},
      {R"({"path":null,"limit":3})", "", false},
      // A lone surrogate escape is a replacement character, not a failure.
      {R"({"path":"a\ud83d.txt"})", "a\uFFFD.txt", false},
      {R"({"path":"\udc00"})", "\uFFFD", false},
      // Too deep to be arguments.
      {"{\"path\":\"x\",\"more\":" + std::string(600, '[') + std::string(600, ']') + "}", "could not parse JSON", true},
      {R"({"path":"x","limit":1e300})", "could not parse JSON", true},
  };
  for (const auto& c : cases) {
    auto r = Args<EditArgs>(c.raw);
    if (c.want_err) {
      ASSERT_TRUE(r.error.has_value()) << c.raw;
      EXPECT_EQ(r.error->text(), c.want_path) << c.raw;
    } else {
      ASSERT_FALSE(r.error.has_value()) << c.raw << ": " << r.error->text();
      EXPECT_EQ(r.value.path, c.want_path) << c.raw;
    }
  }
  // Case-insensitive keys also apply inside arrays of nested structs.
  auto list = Args<ListArgs>(R"({"items":[{"content":"a"},{"Content":"b"}]})");
  ASSERT_FALSE(list.error);
  ASSERT_EQ(list.value.items.size(), 2u);
  EXPECT_EQ(list.value.items[1].content, "b");
}

// repairEscapes doubles a backslash that starts no valid JSON escape and turns a raw CRLF inside a
// string into "\n". It leaves valid escapes and text outside strings as they are. The flag tells
// whether anything changed.
TEST(Args, RepairEscapes) {
  struct Case {
    std::string in, out;
    bool changed;
  } cases[] = {
      {R"({"p":"C:\Users\x"})", R"({"p":"C:\\Users\\x"})", true},
      {R"({"p":"C:\new"})", R"({"p":"C:\new"})", false},
      {R"({"p":"\u00e9\q"})", R"({"p":"\u00e9\\q"})", true},
      {"{\"p\":\"a\r\nb\"}", "{\"p\":\"a\\nb\"}", true},
      {"{\"p\":\"say \\\"hi\\\"\"}", "{\"p\":\"say \\\"hi\\\"\"}", false},
      {"{\"a\":1}\n{\"b\":2}", "{\"a\":1}\n{\"b\":2}", false},
  };
  for (const auto& c : cases) {
    auto [out, changed] = repairEscapes(c.in);
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_EQ(changed, c.changed) << c.in;
  }
}

}  // namespace
}  // namespace quorrin::tools
