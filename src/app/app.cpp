// App state, start, preferences and the two operations that build the agent.
#include "app/app.hpp"

#include <algorithm>
#include <climits>

#include <fmt/format.h>

#include "account/nodes.hpp"
#include "agent/agent.hpp"
#include "agent/modes.hpp"
#include "agent/subagent.hpp"
#include "agent/tasks.hpp"
#include "app/chunks.hpp"
#include "app/gates.hpp"
#include "app/prefs.hpp"
#include "llm/client.hpp"
#include "tools/registry.hpp"
#include "util/paths.hpp"
#include "util/strings.hpp"

namespace quorrin::app {

MCPConnections::AgentSource App::liveAgent(const std::shared_ptr<Lifeline>& life) {
  return [life] {
    std::shared_ptr<agent::Agent> ag;
    withApp(life, [&](App& app) { ag = app.agent(); });
    return ag;
  };
}

App::App(std::shared_ptr<tools::Policy> policy)
    : policy_(policy ? std::move(policy) : tools::NewPolicy("")),
      pages_([] { return paths::config_dir(); }, [] { return account::SystemSecretStore(); }),
      mcp_(liveAgent(lifeline_)) {
  lifeline_->app = this;
}

App::~App() {
  {
    std::unique_lock lock(lifeline_->mu);
    lifeline_->app = nullptr;
  }
  // A server still connecting would hold the way out for its whole
  // connect deadline: it is cancelled, and closes while the connected
  // ones do.
  mcp_.Shutdown();
  mcp_.CloseAll();
  WaitBackground();
  mcp_.CloseAll();
}

void App::SetTimingsForTest(const AppTimings& t) {
  timings_ = t;
  mcp_.SetConnectTimeout(t.mcpConnect);
}

std::shared_ptr<Host> App::host() const { return host_.load(); }

ContextPtr App::appContext() const {
  if (auto h = host()) {
    if (auto c = h->AppContext()) return c;
  }
  static const ContextPtr background = Context::background();
  return background;
}

void App::emit(const Json& chunk) const {
  Json numbered = chunk;
  journal_.Record(numbered);
  if (auto h = host()) h->Emit(kStreamEvent, numbered);
}

void App::WaitBackground() { background_.WaitAll(); }

std::shared_ptr<agent::Agent> App::agent() {
  std::lock_guard lock(mu_);
  return ag_;
}

std::string App::activeStreamID() { return streams_.Active(); }

// ---- Start ------------------------------------------------------------------

void App::startup(std::shared_ptr<Host> h) {
  host_.store(std::move(h));
  restorePrefs();
  restoreAccount();
  background_.Start([this] { mcp_.ConnectConfigured(mcpRoot()); });
}

void App::restorePrefs() {
  auto [prefs, ok] = LoadPrefs();
  if (!ok) return;
  if (auto ws = ResolveWorkspace(prefs.workspace); ws && !ws->empty()) policy_->SetWorkspace(*ws);
  policy_->SetCacheDirs(SandboxCacheDirs(prefs));
  std::string preset;
  {
    std::lock_guard lock(mu_);
    if (const auto* row = FindPreset(prefs.defaultPreset); row && !row->sessionOnly) defaultPreset_ = row->id;
    modes_.Collab = prefs.collabMode;
    for (const auto& o : prefs.readOnlyWithoutAsking) readOnlyAuto_[o.preset] = o.on;
    preset = defaultPreset_;
  }
  if (account::NodeByID(prefs.nodeId)) account_.SetNodeID(prefs.nodeId);
  if (const auto* row = FindPreset(preset)) policy_->Set(row->sandbox, row->approval);
  // The conversations' allowances hold while the preset they were given
  // under is in force; a start under another one ends them.
  if (prefs.sessionRules) {
    if (prefs.sessionRules->preset == PresetFor(policy_->Sandbox(), policy_->Approval()).id) {
      std::map<std::string, std::vector<std::string>> rules;
      for (const auto& c : prefs.sessionRules->conversations) rules[c.conversation] = c.rules;
      sessionRules_.Restore(rules);
    } else {
      persistSessionRules();
    }
  }
}

void App::persistPrefs() {
  std::string preset;
  bool collab;
  std::map<std::string, bool> readOnly;
  {
    std::lock_guard lock(mu_);
    preset = defaultPreset_;
    collab = modes_.Collab;
    readOnly = readOnlyAuto_;
  }
  std::string node = account_.NodeID();
  std::string ws = policy_->Workspace();
  // A failed save leaves the settings in force for this run.
  (void)UpdatePrefs([&](Prefs& p, bool) {
    p.workspace = ws;
    p.defaultPreset = preset;
    p.nodeId = node;
    p.collabMode = collab;
    p.readOnlyWithoutAsking.clear();
    for (const auto& [id, on] : readOnly) p.readOnlyWithoutAsking.push_back({id, on});
    return true;
  });
}

void App::persistSessionRules() {
  // Read under the prefs lock, so that of two writers at once the later
  // one writes the rules as they are by then.
  (void)UpdatePrefs([&](Prefs& p, bool) {
    std::optional<StoredSessionRules> now;
    auto all = sessionRules_.All();
    if (!all.empty()) {
      now = StoredSessionRules{PresetFor(policy_->Sandbox(), policy_->Approval()).id, {}};
      for (auto& [conversation, rules] : all) now->conversations.push_back({conversation, std::move(rules)});
    }
    if (p.sessionRules == now) return false;
    p.sessionRules = std::move(now);
    return true;
  });
}

// ---- Building the agent -----------------------------------------------------

void App::applyModes(const std::shared_ptr<agent::Agent>& ag, const agent::Modes& modes) {
  agent::ApplyModes(*ag, modes, modes.Plan ? MakePlanApprover(*this) : nullptr,
                    modes.Review ? MakeChangeReviewer(*this) : nullptr);
}

namespace {

// The text a settings operation answers the page with, formatted here only.
std::string configuredText(const Result<std::string>& model) {
  if (!model) return "error: " + model.error().text();
  return "configured: model=" + *model;
}

}  // namespace

std::string App::Configure(const std::string& baseURL, const std::string& apiKey, const std::string& model) {
  return configuredText(configure(baseURL, apiKey, model));
}

Result<std::string> App::configure(const std::string& baseURL, const std::string& apiKey, const std::string& model,
                                   std::optional<AppliedSettings> settings) {
  auto client = llm::NewClient(baseURL, apiKey, model, 0);
  if (!client) return fail(client.error());
  int64_t contextTokens, maxOutput;
  agent::Modes modes;
  {
    std::lock_guard lock(mu_);
    contextTokens = contextTokens_;
    maxOutput = maxOutputTokens_;
    modes = modes_;
  }
  auto ag = agent::NewAgent(*client, policy_);
  // Values from the page are clamped so no product or narrowing wraps.
  ag->SetContextBudget(contextTokens > 0 ? std::min<int64_t>(contextTokens, INT64_MAX / 3) * 3 : 0);
  ag->SetMaxOutputTokens(static_cast<int>(std::clamp<int64_t>(maxOutput, 0, INT_MAX)));
  mcp_.AttachTo(ag);
  agent::EnableSubagents(ag, 0, [life = lifeline_](const agent::SubagentResult& status) {
    withApp(life, [&](App& app) { app.emit(SubagentChunk(app.activeStreamID(), status)); });
  });
  agent::EnableTaskTool(*ag);
  applyModes(ag, modes);
  applyPersona(ag);
  // Cancelling only signals the running operation; it does not wait.
  streams_.CancelAll();
  {
    std::lock_guard lock(mu_);
    ag_ = ag;
    if (settings) applied_ = Applied{*settings, (*client)->Model()};
    else applied_.reset();
  }
  return (*client)->Model();
}

std::string App::ApplySettings(const std::string& baseURL, const std::string& apiKey, const std::string& model,
                               int64_t contextTokens, int64_t maxOutputTokens) {
  {
    std::lock_guard lock(mu_);
    contextTokens_ = contextTokens;
    maxOutputTokens_ = maxOutputTokens;
  }
  auto relay = account_.Relay();
  std::string base = trim(baseURL);
  std::string key = trim(apiKey);
  // The account's key only ever goes to the account's own relay.
  if (key.empty() && (base.empty() || base == relay.chatURL)) key = relay.key;
  if (base.empty()) base = relay.chatURL;
  if (!key.empty()) {
    // A page that starts again (a reload) applies the settings in force:
    // the agent stays, and so does the turn it may be running.
    AppliedSettings wanted{base, key, model, contextTokens, maxOutputTokens};
    {
      std::lock_guard lock(mu_);
      if (ag_ && applied_ && applied_->settings == wanted) return configuredText(applied_->model);
    }
    return configuredText(configure(base, key, model, wanted));
  }
  if (!relay.key.empty()) return configuredText(fail("该提供商需要填写自己的 API Key（账号密钥只会发送给账号的中转地址）"));
  return configuredText(fail("请先填写 API Key，或登录账号以自动获取"));
}

std::vector<std::string> App::Subagents() {
  auto ag = agent();
  auto runner = ag ? ag->Subagents() : nullptr;
  return runner ? runner->Running() : std::vector<std::string>{};
}

}  // namespace quorrin::app
