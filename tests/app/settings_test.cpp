// Start, preferences and the operations that build the agent.
#include <set>

#include "app_fixture.hpp"
#include "util/paths.hpp"

namespace quorrin::app::test {
namespace {

class SettingsTest : public AppTest {};

TEST_F(SettingsTest, FirstStartWithoutPrefs) {
  // Captured before start: with an empty workspace the policy takes the current folder, as the
  // first check shows.
  auto cwd = *paths::cwd();
  policy_ = tools::NewPolicy("");
  app_ = std::make_unique<App>(policy_);
  start();
  auto snap = call("Permissions").value;
  EXPECT_EQ(snap["workspace"], cwd);
  EXPECT_EQ(snap["current"]["id"], "workspace-write");
  EXPECT_EQ(snap["default"], "workspace-write");
  // No agent exists until Configure succeeds.
  EXPECT_EQ(app_->agent(), nullptr);
  EXPECT_FALSE(fs::exists(prefs_path())) << "starting saves nothing";
}

TEST_F(SettingsTest, RestoreAppliesStoredSettings) {
  write_text(prefs_path(), Json{{"workspace", workspace_},
                                {"defaultPreset", "read-only"},
                                {"nodeId", "backup"},
                                {"collabMode", true},
                                {"personas", Json::array({{{"id", "p"}, {"name", "P"}}})}}
                               .dump());
  // The policy starts at "/", so a changed workspace proves that the stored value was restored.
  policy_ = tools::NewPolicy("/");
  app_ = std::make_unique<App>(policy_);
  start();
  EXPECT_EQ(policy_->Workspace(), workspace_);
  EXPECT_EQ(policy_->Sandbox(), "read-only");
  // The restored read-only preset brings approval "ask" with it.
  EXPECT_EQ(policy_->Approval(), "ask");
  EXPECT_EQ(app_->AgentModes()["collab"], true);
  // With the read-only sandbox restored, the shell is off.
  EXPECT_FALSE(app_->ShellEnabled());

  // A later save keeps every other writer's fields.
  ASSERT_TRUE(call("SetDefaultPermission", Json::array({"danger-full-access"})).ok());
  Json j = prefs_json();
  EXPECT_EQ(j["defaultPreset"], "danger-full-access");
  EXPECT_EQ(j["nodeId"], "backup");
  EXPECT_EQ(j["collabMode"], true);
  EXPECT_EQ(j["personas"][0]["id"], "p");
  EXPECT_EQ(policy_->Sandbox(), "read-only") << "the current preset is not touched";
}

TEST_F(SettingsTest, RestoreIgnoresSessionOnlyUnknownAndMissing) {
  struct Case {
    Json prefs;
    std::string default_preset;
  };
  // "auto" is session-only and "nope" is unknown, so both fall back to workspace-write. A
  // workspace that does not exist is dropped, while its preset still applies.
  std::vector<Case> cases = {
      {{{"defaultPreset", "auto"}}, "workspace-write"},
      {{{"defaultPreset", "nope"}}, "workspace-write"},
      {{{"defaultPreset", "danger-full-access"}, {"workspace", "/definitely/not/here"}}, "danger-full-access"},
  };
  for (const auto& c : cases) {
    write_text(prefs_path(), c.prefs.dump());
    auto policy = tools::NewPolicy(workspace_);
    // A separate App per case, so each startup reads the file fresh; WaitBackground holds the
    // checks until startup work is done.
    App app(policy);
    app.startup(host_);
    app.WaitBackground();
    EXPECT_EQ(app.Permissions().defaultPreset, c.default_preset) << c.prefs.dump();
    EXPECT_EQ(policy->Workspace(), workspace_) << "a stale workspace is ignored";
    // The sandbox in force follows the restored default preset.
    EXPECT_EQ(policy->Sandbox(), FindPreset(c.default_preset)->sandbox);
  }
  // A corrupt file changes nothing; the next save writes a fresh record.
  write_text(prefs_path(), "{oops");
  App app(policy_);
  app.startup(host_);
  app.WaitBackground();
  // After the corrupt file, any setting that is saved writes a fresh record, which includes the
  // workspace taken from the policy.
  EXPECT_EQ(app.SetAgentModes(false, false, false, false), "ok") << "a setting that is saved";
  EXPECT_EQ(prefs_json()["workspace"], workspace_);
}

TEST_F(SettingsTest, NotConfiguredTexts) {
  start();
  struct Case {
    Json args;
    std::string result;
  };
  // A blank or all-spaces API key gives the same text whatever the base URL is.
  std::vector<Case> cases = {
      {Json::array({"", "", "m", 0, 0}), "error: 请先填写 API Key，或登录账号以自动获取"},
      {Json::array({"  http://x/v1 ", "  ", "m", 0, 0}), "error: 请先填写 API Key，或登录账号以自动获取"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("ApplySettings", c.args).value, c.result);
  // Configure reports failures as an "error: " value, not a rejection, and checks the base URL
  // before the key.
  EXPECT_EQ(call("Configure", Json::array({"", "k", "m"})).value, "error: BaseURL is required");
  EXPECT_EQ(call("Configure", Json::array({"http://x/v1", "", "m"})).value, "error: APIKey is required");
  EXPECT_EQ(app_->agent(), nullptr) << "a failed Configure builds nothing";
  // An empty model name falls back to gpt-4o-mini.
  EXPECT_EQ(call("Configure", Json::array({server_.base_url(), "k", ""})).value, "configured: model=gpt-4o-mini");
  auto first = app_->agent();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(call("Configure", Json::array({"", "k", "m"})).value, "error: BaseURL is required");
  EXPECT_EQ(app_->agent(), first) << "a failed Configure keeps the previous agent";
}

TEST_F(SettingsTest, ConfiguredAgentHasTheDesktopTools) {
  start();
  configure();
  auto tools = call("Tools").value;
  std::set<std::string> names;
  for (const auto& t : tools) names.insert(t.get<std::string>());
  EXPECT_TRUE(names.count("spawn_subagent"));
  EXPECT_TRUE(names.count("task"));
  EXPECT_TRUE(names.count("shell"));
  auto catalog = call("ToolCatalog").value;
  ASSERT_FALSE(catalog.empty());
  EXPECT_EQ(catalog[0]["provider"], "builtin");
  // Only the built-in tool provider is present.
  EXPECT_EQ(call("ToolProviders").value, Json::array({"builtin"}));
  EXPECT_EQ(call("Subagents").value, Json::array());
}

TEST_F(SettingsTest, ModesWithoutAgentAreSavedAndAppliedToTheNextAgent) {
  start();
  // Judging by the checks below, the second flag is collaboration, the third is the review mode
  // and the fourth is plan mode; with no agent yet, they are saved and wait for the next one.
  EXPECT_EQ(call("SetAgentModes", Json::array({false, true, false, true})).value, "ok");
  EXPECT_EQ(prefs_json()["collabMode"], true);
  configure();
  std::set<std::string> names;
  for (const auto& t : call("Tools").value) names.insert(t.get<std::string>());
  // The "plan" tool appears only while plan mode is on, and "review_changes" stays out while that
  // mode is off.
  EXPECT_TRUE(names.count("plan")) << "plan mode reaches the agent built later";
  EXPECT_FALSE(names.count("review_changes"));
  // The system prompt of the next request carries the collaboration mode.
  server_.enqueue(FakeReply::text("ok"));
  EXPECT_EQ(ask_async("s", "hi").get(), "");
  auto sys = server_.last_request().json["messages"][0]["content"].get<std::string>();
  EXPECT_NE(sys.find("Multi-agent collaboration is ON."), std::string::npos);
  EXPECT_NE(sys.find("- Plan mode is ON."), std::string::npos);
  EXPECT_EQ(sys.find("- Review mode is ON."), std::string::npos);
  // Switching modes on the live agent shows in the next request.
  EXPECT_EQ(call("SetAgentModes", Json::array({false, false, true, false})).value, "ok");
  server_.enqueue(FakeReply::text("ok"));
  EXPECT_EQ(ask_async("s2", "hi").get(), "");
  sys = server_.last_request().json["messages"][0]["content"].get<std::string>();
  EXPECT_EQ(sys.find("Multi-agent collaboration is ON."), std::string::npos);
  EXPECT_EQ(sys.find("- Plan mode is ON."), std::string::npos);
  EXPECT_NE(sys.find("- Review mode is ON."), std::string::npos);
  // Switching collaboration off is saved as well.
  EXPECT_EQ(prefs_json().value("collabMode", false), false);
}

}  // namespace
}  // namespace quorrin::app::test
