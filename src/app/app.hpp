// App: the one backend object of the desktop application. The host binds
// its operations to the page (through the binding table, bindings.hpp) and
// hands it the application context at startup.
//
// Locks: six plain mutexes, each guarding its own fields, never held while
// the engine, the network, the file system or the host is called:
//   mu_        agent, stream registration, limits, modes, pending
//              providers, default preset, background threads
//   mcp_mu_    MCP clients and their last errors
//   appr_mu_, plan_mu_, review_mu_   the pending questions of the gates
//   acc_mu_    account state (taken before mu_ where both are needed)
// The policy, the registry, the change log and the stores lock themselves.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/host.hpp"
#include "app/personas.hpp"
#include "app/prefs.hpp"
#include "app/presets.hpp"
#include "app/records.hpp"
#include "llm/types.hpp"
#include "memory/store.hpp"
#include "skills/skill.hpp"
#include "tools/change_log.hpp"
#include "tools/policy.hpp"
#include "tools/tool.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace quorrin::agent {
class Agent;
struct CompactionOutcome;
struct ReviewDecision;
}  // namespace quorrin::agent

namespace quorrin::mcp {
class Client;
}  // namespace quorrin::mcp

namespace quorrin::app {

template <typename T>
struct Slot;  // one-slot answer queue of a gate (gates.cpp)

// Durations the tests shorten.
struct AppTimings {
  std::chrono::milliseconds approval{std::chrono::seconds(300)};
  std::chrono::milliseconds plan{std::chrono::seconds(600)};
  std::chrono::milliseconds review{std::chrono::seconds(600)};
  std::chrono::milliseconds modelReview{std::chrono::seconds(60)};
  std::chrono::milliseconds mcpConnect{std::chrono::seconds(90)};
  std::chrono::milliseconds compaction{std::chrono::seconds(180)};
  std::chrono::milliseconds skillInstall{std::chrono::seconds(120)};
};

class App {
 public:
  explicit App(std::shared_ptr<tools::Policy> policy);
  // Waits for the background threads and stops the MCP servers.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void SetTimingsForTest(const AppTimings& t);

  // ---- Start and settings --------------------------------------------------
  void startup(std::shared_ptr<Host> host);
  void restorePrefs();
  void persistPrefs();
  std::string Configure(const std::string& baseURL, const std::string& apiKey, const std::string& model);
  std::string ApplySettings(const std::string& baseURL, const std::string& apiKey, const std::string& model,
                            int64_t contextTokens, int64_t maxOutputTokens);
  std::vector<std::string> Subagents();

  std::shared_ptr<agent::Agent> agent();
  std::string activeStreamID();
  std::shared_ptr<tools::Policy> policy() const { return policy_; }
  // Waits until the background threads started so far have ended.
  void WaitBackground();

  // ---- Streaming turn bridge -----------------------------------------------
  std::string AskStream(const std::string& id, const std::string& prompt, const std::vector<std::string>& images,
                        const std::vector<PromptFile>& files, const std::vector<HistoryTurn>& history);
  std::string Ask(const std::string& id, const std::string& prompt, const std::vector<std::string>& images,
                  const std::vector<PromptFile>& files, const std::vector<HistoryTurn>& history);
  std::string StopStream();
  WithError<agent::CompactionOutcome> CompactContextStream(const std::string& id,
                                                          const std::vector<HistoryTurn>& history, int64_t keep);
  WithError<agent::CompactionOutcome> CompactContext(const std::vector<HistoryTurn>& history, int64_t keep);
  std::vector<std::string> Tools();
  std::vector<ToolInfo> ToolCatalog();
  std::vector<std::string> ToolProviders();

  // ---- Gates ---------------------------------------------------------------
  std::string ResolveApproval(const std::string& id, bool allow);
  std::string ResolvePlan(const std::string& id, bool approve, const std::string& reason);
  std::string ResolveReview(const std::string& id, bool approve, const std::string& reason);
  // The approval callback of a turn whose stream id is `streamID` and whose
  // own context is `turn` (its end denies a pending question).
  bool approveToolCall(const ContextPtr& turn, const std::string& streamID, const llm::ApprovalRequest& req);
  // Gate bodies, also called by the engine adapters.
  std::pair<bool, std::string> askPlan(const ContextPtr& turn, const std::string& summary,
                                       const std::vector<std::string>& steps, const std::vector<std::string>& risks);
  std::pair<bool, std::string> askReview(const ContextPtr& turn, const std::vector<tools::FileChange>& changes);
  Status revertChanges(const std::vector<tools::FileChange>& changes);

  // ---- Permissions, workspace, modes --------------------------------------
  PermissionSnapshot Permissions();
  WithError<PermissionSnapshot> SetPermission(const std::string& id);
  WithError<PermissionSnapshot> SetDefaultPermission(const std::string& id);
  WithError<PermissionSnapshot> SetWorkspace(const std::string& path);
  WithError<PermissionSnapshot> PickWorkspace();
  Status OpenWorkspace();
  Status RevealInExplorer(const std::string& path);
  bool ShellEnabled();
  std::string SetAgentModes(bool selfTest, bool plan, bool review, bool collab);
  std::map<std::string, bool> AgentModes();
  std::string currentPresetID();
  std::string defaultPreset();

  // ---- Personas --------------------------------------------------------------
  PersonaList Personas();
  WithError<PersonaList> SavePersona(const Persona& p);
  WithError<PersonaList> DeletePersona(const std::string& id);
  WithError<PersonaList> SetActivePersona(const std::string& id);

  // ---- MCP servers -----------------------------------------------------------
  std::vector<MCPServerStatus> MCPServers();
  WithError<std::vector<MCPServerStatus>> AddMCPServer(const std::string& name, const std::string& command,
                                                       const std::vector<std::string>& args);
  WithError<std::vector<MCPServerStatus>> RemoveMCPServer(const std::string& name);
  WithError<std::vector<MCPServerStatus>> SetMCPServerEnabled(const std::string& name, bool enabled);
  std::vector<MCPServerStatus> ReconnectMCPServers();
  std::map<std::string, std::string> PluginRuntimes();
  void connectMCPServers();
  void scaleMCPToPolicy();
  void retargetMCPServers(const std::string& workspace);
  std::vector<std::string> mcpScope();

  // ---- Memory and skills -----------------------------------------------------
  std::vector<memory::Entry> Memories();
  WithError<std::vector<memory::Entry>> AddMemory(const std::string& kind, const std::string& text);
  WithError<std::vector<memory::Entry>> ForgetMemory(const std::string& id);
  WithError<std::vector<memory::Entry>> ClearMemories();
  std::vector<skills::SkillEntry> Skills();
  WithError<std::vector<skills::SkillEntry>> InstallSkill(const std::string& source);
  WithError<std::vector<skills::SkillEntry>> RemoveSkill(const std::string& name);
  Status RevealSkills();
  std::string skillsRoot();
  // Where InstallSkill downloads from (tests point it at a local server).
  void SetSkillHostsForTest(std::string api_base, std::string archive_base);

 private:
  struct PlanAnswer {
    bool approve = false;
    std::string reason;
  };
  struct ReviewAnswer {
    bool approve = false;
    std::string reason;
  };

  std::shared_ptr<Host> host() const;
  ContextPtr appContext() const;
  void emit(const Json& chunk) const;
  void startBackground(std::function<void()> fn);
  void applyPersona(const std::shared_ptr<agent::Agent>& ag);
  void applyModes(const std::shared_ptr<agent::Agent>& ag, bool selfTest, bool plan, bool review, bool collab);
  PermissionSnapshot permissionSnapshot();

  // MCP internals
  Status connectMCPServer(const std::string& name, const std::string& command, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env);
  void attachProvider(const std::shared_ptr<tools::Provider>& provider);
  void reattachProviders(const std::shared_ptr<agent::Agent>& ag);
  void dropProvider(const std::string& name);
  void disconnectMCPServer(const std::string& name);
  int mcpToolCount(const std::string& name);
  bool fullAccess() const;

  // Callbacks that can outlive the App (a sub-agent's status, an MCP
  // server's tool-list change) reach it only through this: the destructor
  // clears `app` under the write lock, waiting for a callback in progress.
  struct Lifeline {
    std::shared_mutex mu;
    App* app = nullptr;
  };
  static void withApp(const std::shared_ptr<Lifeline>& l, const std::function<void(App&)>& fn) {
    std::shared_lock lock(l->mu);
    if (l->app) fn(*l->app);
  }
  const std::shared_ptr<Lifeline> lifeline_ = std::make_shared<Lifeline>();

  const std::shared_ptr<tools::Policy> policy_;
  std::atomic<std::shared_ptr<Host>> host_;
  AppTimings timings_;
  std::string skill_api_base_, skill_archive_base_;  // set before use by tests only

  // Guarded by mu_.
  std::mutex mu_;
  std::shared_ptr<agent::Agent> ag_;
  ContextPtr cancel_;  // the registered streamed operation's context
  std::string active_;
  int64_t contextTokens_ = 0;
  int64_t maxOutputTokens_ = 0;
  bool selfTestOn_ = false, planModeOn_ = false, reviewModeOn_ = false, collabModeOn_ = false;
  std::vector<std::shared_ptr<tools::Provider>> pendingProviders_;
  std::string defaultPreset_ = kDefaultPresetID;
  std::vector<std::thread> background_;

  // Guarded by mcp_mu_.
  std::mutex mcp_mu_;
  std::map<std::string, std::shared_ptr<mcp::Client>> mcpServers_;
  std::map<std::string, std::string> mcpErrors_;

  // Guarded by appr_mu_, plan_mu_, review_mu_.
  std::mutex appr_mu_;
  std::map<std::string, std::shared_ptr<Slot<bool>>> pending_;
  std::mutex plan_mu_;
  std::map<std::string, std::shared_ptr<Slot<PlanAnswer>>> planPending_;
  std::mutex review_mu_;
  std::map<std::string, std::shared_ptr<Slot<ReviewAnswer>>> reviewPending_;

  // Guarded by acc_mu_: the account state (filled in by the account work).
  std::mutex acc_mu_;
  std::string nodeID_;
  std::string activeKey_;
  std::string accountBaseURL_;  // the account client's base URL; empty without one
};

}  // namespace quorrin::app
