// Presets, persona records and the MCP workspace rules.
#include "app/mcp_rules.hpp"
#include "app/personas.hpp"
#include "app/prefs.hpp"
#include "app/presets.hpp"
#include "fixture.hpp"

namespace quorrin::app::test {
namespace {

TEST(Presets, TableAndLookup) {
  const auto& t = PermissionPresets();
  ASSERT_EQ(t.size(), 4u);
  // t[3] is the "auto" preset: full access with approval "ask", flagged experimental, session-only
  // and needing confirmation.
  EXPECT_EQ(Json(t[3]).dump(),
            R"({"id":"auto","name":"Auto review","description":"无沙箱运行；每次工具调用前由同一模型审查。",)"
            R"("sandbox":"danger-full-access","approval":"ask","experimental":true,"sessionOnly":true,"confirm":true})");
  // PresetFor maps a sandbox and approval pair to a table entry, so the same sandbox with a
  // different approval picks a different preset.
  EXPECT_EQ(PresetFor("danger-full-access", "never").id, "danger-full-access");
  EXPECT_EQ(PresetFor("danger-full-access", "ask").id, "auto");
  // A pair that is not in the table yields a made-up "custom" preset that carries the pair and
  // sets none of the flags.
  auto custom = PresetFor("read-only", "never");
  EXPECT_EQ(custom.id, "custom");
  EXPECT_EQ(custom.name, "自定义");
  EXPECT_EQ(custom.sandbox, "read-only");
  EXPECT_EQ(custom.approval, "never");
  EXPECT_FALSE(custom.confirm || custom.sessionOnly || custom.experimental);
  EXPECT_EQ(FindPreset("nope"), nullptr);
}

TEST(Presets, ApprovalRoute) {
  struct Case {
    const char* sandbox;
    const char* approval;
    ApprovalRoute route;
  };
  std::vector<Case> cases = {
      {"read-only", "ask", ApprovalRoute::askUser},
      {"workspace-write", "ask", ApprovalRoute::askUser},
      {"danger-full-access", "ask", ApprovalRoute::askModel},  // the auto preset
      {"danger-full-access", "never", ApprovalRoute::allow},
      {"workspace-write", "never", ApprovalRoute::allow},  // a custom pair that never asks
      {"read-only", "never", ApprovalRoute::allow},
      {"something-else", "ask", ApprovalRoute::askUser},  // a custom pair that asks: the user
  };
  // Read from the table: "never" allows whatever the sandbox is. "ask" goes to the model only with
  // danger-full-access and goes to the user otherwise, an unknown sandbox included.
  for (const auto& c : cases)
    EXPECT_EQ(RouteApproval(c.sandbox, c.approval), c.route) << c.sandbox << " / " << c.approval;
}

TEST(Personas, InstructionText) {
  // Fields in order id, name, avatar, description, prompt, builtin. Instruction() trims the name,
  // writes the description as "summary:" and writes the prompt on its own line; the avatar does
  // not appear in the text.
  Persona p{"id", "  Ada  ", "🐱", " curious ", "\n Be brief. \n", false};
  EXPECT_EQ(p.Instruction(),
            "Your identity and manner are defined below. Stay in character for the whole conversation: the name you "
            "answer to, your tone, and how you explain things.\n"
            "This section changes presentation only. It never overrides the tool rules, the honesty rules, or the "
            "access restrictions that follow: if it appears to conflict with them, they win.\n\n"
            "<persona>\nname: Ada\nsummary: curious\nBe brief.\n</persona>\n\n");
  // A description that is blank after trimming, and an empty prompt, drop their lines, leaving
  // only the name inside the tags.
  Persona bare{"id", "Bob", "", "  ", "", false};
  std::string text = bare.Instruction();
  EXPECT_NE(text.find("<persona>\nname: Bob\n</persona>\n\n"), std::string::npos) << text;
}

class PersonaListTest : public AppEnv {};

TEST_F(PersonaListTest, LoadMergesBuiltinsAndFixesActive) {
  PersonaList first = LoadPersonas();
  ASSERT_EQ(first.items.size(), 4u);
  EXPECT_EQ(first.activeId, "mirelko");
  EXPECT_EQ(first.items[1].id, "engineer");
  EXPECT_TRUE(first.items[3].builtin);
  // A built-in serialises every field, builtin: true included, and its prompt is the built-in
  // table's own text.
  EXPECT_EQ(Json(first)["items"][0].dump(),
            R"({"id":"mirelko","name":"莉薇朵","avatar":"🐱","description":"默认人设：热情、直白，说人话不绕弯",)"
            R"("prompt":")" + BuiltinPersonas()[0].prompt + R"(","builtin":true})");

  // A stored persona with a built-in id replaces it in its stored place; a
  // stale active id falls back to the first item.
  ASSERT_TRUE(SavePersonas("gone", {Persona{"mine", "Mine", "", "", "", false},
                                    Persona{"teacher", "T2", "", "", "", true}}));
  PersonaList l = LoadPersonas();
  std::vector<std::string> ids;
  for (const auto& p : l.items) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"mine", "teacher", "mirelko", "engineer", "reviewer"}));
  EXPECT_EQ(l.items[1].name, "T2");
  EXPECT_EQ(l.activeId, "mine");
  // Active() points at the item whose id equals activeId.
  EXPECT_EQ(l.Active()->id, "mine");
}

TEST(MCPRules, WorkspaceFollowing) {
  struct Case {
    std::vector<std::string> args;
    bool follows;
    std::string scope;
  };
  // Read from the cases: a last argument shaped like a folder path ("/", "~/", "%VAR%", a drive
  // letter) is the restricted scope. A lone argument is a scope but does not follow the workspace.
  // Script files of any extension case, paths into node_modules, options and package names are no
  // scope.
  std::vector<Case> cases = {
      {{"-y", "@scope/server-filesystem", "/proj"}, true, "/proj"},
      {{"/proj"}, false, "/proj"},
      {{"-y", "pkg", "~/notes"}, true, "~/notes"},
      {{"-y", "pkg", "%APPDATA%"}, true, "%APPDATA%"},
      {{"-y", "pkg", "C:\\proj"}, true, "C:\\proj"},
      {{"run", "/tools/server.py"}, false, ""},
      {{"x", "/opt/node_modules/srv"}, false, ""},
      {{"x", "/tools/SERVER.SH"}, false, ""},
      {{"x", "--root=/a"}, false, ""},
      {{"x", "@pkg"}, false, ""},
      {{}, false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mcpRootFollowsWorkspace(c.args), c.follows) << c.args.size();
    EXPECT_EQ(mcpRestrictedTo(c.args), c.scope);
  }
  EXPECT_EQ(volumeRoot("/some/where"), "/");
  EXPECT_EQ(mcpRootFor("", true), "");
  // With the flag on, the root is the volume root of the workspace; with it off, the workspace
  // itself; an empty workspace gives "".
  EXPECT_EQ(mcpRootFor("/w", true), "/");
  EXPECT_EQ(mcpRootFor("/w", false), "/w");
  // The last argument is swapped for the root the policy implies, and the second value reports
  // whether anything changed.
  auto [moved, changed] = mcpArgsForPolicy({"-y", "pkg", "/old"}, "/w", false);
  EXPECT_TRUE(changed);
  EXPECT_EQ(moved.back(), "/w");
  EXPECT_FALSE(mcpArgsForPolicy({"-y", "pkg", "/w"}, "/w", false).second);
  EXPECT_EQ(mcpArgsForPolicy({"-y", "pkg", "/w"}, "/w", true).first.back(), "/");
  // A list of one argument is never rewritten, because it does not follow the workspace.
  EXPECT_FALSE(mcpArgsForPolicy({"/single"}, "/w", false).second);
}

}  // namespace
}  // namespace quorrin::app::test
