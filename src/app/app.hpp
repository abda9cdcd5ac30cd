// App: the one backend object of the desktop application, the facade the
// operation table (operations.hpp) calls. The host hands it the
// application context at startup and reaches it only through the table.
//
// State lives with the resource that owns it, each behind its own lock:
//   mu_          the agent, its limits and modes, the default preset
//   streams_     the registered streamed operation (stream_registry.hpp)
//   journal_     what each streamed turn emitted, for a page that comes back
//   pages_       the page's stored records (page_store.hpp)
//   undo_        what finished turns did to files, for undoing them
//   approvals_, plans_, reviews_   the gates' pending questions (gate.hpp)
//   mcp_         MCP clients, their errors, their providers
//   account_     the account state and the login file (account_state.hpp)
//   background_  the threads started for later work
// A lock is held only for its own fields, never while the engine, the
// network, the file system or the host is called; the one nesting is the
// account's lock before mu_. The policy, the registry, the change log and
// the stores lock themselves.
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
#include <vector>

#include "account/records.hpp"
#include "agent/modes.hpp"
#include "app/account_records.hpp"
#include "app/account_state.hpp"
#include "app/background.hpp"
#include "app/gate.hpp"
#include "app/host.hpp"
#include "app/mcp_connections.hpp"
#include "app/page_store.hpp"
#include "app/personas.hpp"
#include "app/presets.hpp"
#include "app/records.hpp"
#include "app/stream_journal.hpp"
#include "app/session_rules.hpp"
#include "app/stream_registry.hpp"
#include "app/turn_undo.hpp"
#include "llm/types.hpp"
#include "memory/store.hpp"
#include "skills/skill.hpp"
#include "tools/change_log.hpp"
#include "tools/policy.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace quorrin::agent {
class Agent;
class ChangeReviewer;
class PlanApprover;
struct CompactionOutcome;
}  // namespace quorrin::agent

namespace quorrin::app {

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

  // The host's start call: keeps the host, restores the preferences and
  // connects the configured MCP servers on a background thread.
  void startup(std::shared_ptr<Host> host);

  // ---- Inspection (hosts and tests) -----------------------------------------
  std::shared_ptr<agent::Agent> agent();
  std::string activeStreamID();
  // The folder the skills live in; empty when no workspace is known.
  std::string skillsRoot();
  // Waits until the background threads started so far have ended.
  void WaitBackground();
  void SetTimingsForTest(const AppTimings& t);
  // Where InstallSkill downloads from (tests point it at a local server).
  void SetSkillHostsForTest(std::string api_base, std::string archive_base);

  // ---- Settings ----------------------------------------------------------------
  std::string Configure(const std::string& baseURL, const std::string& apiKey, const std::string& model);
  std::string ApplySettings(const std::string& baseURL, const std::string& apiKey, const std::string& model,
                            int64_t contextTokens, int64_t maxOutputTokens);
  std::vector<std::string> Subagents();

  // ---- Turns ---------------------------------------------------------------------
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
  // A page that lost its streamed turn (a reload) takes it up again: the
  // chunks after `after`, then the turn's result once it ends
  // (app_page.cpp).
  StreamReplay ReplayStream(const std::string& id, int64_t after);
  std::string AwaitStream(const std::string& id);
  // Puts the files a finished turn changed back as they were before it
  // (turn_undo.hpp): the display paths restored, or why nothing was.
  WithError<std::vector<std::string>> UndoTurnChanges(const std::string& streamID);

  // ---- The page's stored records (app_page.cpp, page_store.hpp) -------------
  WithError<PageData> LoadPageData();
  Status SavePageValue(const std::string& key, const Json& value);
  Status SaveConversations(const std::vector<std::string>& order, const std::vector<Json>& changed);
  Status DeleteConversations(const std::vector<std::string>& ids);
  WithError<PageData> ImportPageData(const std::map<std::string, Json>& values, const std::vector<Json>& conversations);

  // ---- Gates -----------------------------------------------------------------------
  std::string ResolveApproval(const std::string& id, bool allow);
  std::string ResolvePlan(const std::string& id, bool approve, const std::string& reason);
  std::string ResolveReview(const std::string& id, bool approve, const std::string& reason);
  // Allowances for the rest of a conversation. The page names the
  // conversation of each turn by its stream id as the turn starts; the
  // turn's approvals look it up when they are asked (a turn not named in
  // time is simply asked). Returns the conversation's rules.
  std::vector<std::string> SetConversation(const std::string& streamID, const std::string& id);
  std::vector<std::string> ConversationRules(const std::string& id);
  std::vector<std::string> RevokeConversationRule(const std::string& id, const std::string& rule);
  // Allows approval `id` and every later call of its conversation that the
  // same rules cover: "resolved", "stale" or "unknown" as ResolveApproval.
  std::string AllowForConversation(const std::string& id);

  // ---- Permissions, workspace, modes ------------------------------------------------
  PermissionSnapshot Permissions();
  WithError<PermissionSnapshot> SetPermission(const std::string& id);
  WithError<PermissionSnapshot> SetDefaultPermission(const std::string& id);
  // The current preset's option: read-only tools run without asking.
  PermissionSnapshot SetReadOnlyWithoutAsking(bool on);
  WithError<PermissionSnapshot> SetWorkspace(const std::string& path);
  WithError<PermissionSnapshot> PickWorkspace();
  Status OpenWorkspace();
  Status RevealInExplorer(const std::string& path);
  bool ShellEnabled();
  std::string SetAgentModes(bool selfTest, bool plan, bool review, bool collab);
  std::map<std::string, bool> AgentModes();

  // ---- Personas -----------------------------------------------------------------------
  PersonaList Personas();
  WithError<PersonaList> SavePersona(const Persona& p);
  WithError<PersonaList> DeletePersona(const std::string& id);
  WithError<PersonaList> SetActivePersona(const std::string& id);

  // ---- MCP servers ----------------------------------------------------------------------
  std::vector<MCPServerStatus> MCPServers();
  WithError<std::vector<MCPServerStatus>> AddMCPServer(const std::string& name, const std::string& command,
                                                       const std::vector<std::string>& args);
  WithError<std::vector<MCPServerStatus>> RemoveMCPServer(const std::string& name);
  WithError<std::vector<MCPServerStatus>> SetMCPServerEnabled(const std::string& name, bool enabled);
  std::vector<MCPServerStatus> ReconnectMCPServers();
  std::map<std::string, std::string> PluginRuntimes();

  // ---- Memory and skills ----------------------------------------------------------------
  std::vector<memory::Entry> Memories();
  WithError<std::vector<memory::Entry>> AddMemory(const std::string& kind, const std::string& text);
  WithError<std::vector<memory::Entry>> ForgetMemory(const std::string& id);
  WithError<std::vector<memory::Entry>> ClearMemories();
  std::vector<skills::SkillEntry> Skills();
  WithError<std::vector<skills::SkillEntry>> InstallSkill(const std::string& source);
  WithError<std::vector<skills::SkillEntry>> RemoveSkill(const std::string& name);
  Status RevealSkills();

  // ---- Account (app_account.cpp) -------------------------------------------------------
  AccountSnapshot Account();
  WithError<std::vector<std::string>> AccountModels();
  WithError<AccountSnapshot> Login(const std::string& username, const std::string& password);
  AccountSnapshot Logout();
  Status OpenConsole();
  WithError<std::vector<std::string>> ProviderModels(const std::string& baseURL, const std::string& apiKey);
  WithError<AccountSnapshot> SelectToken(int64_t id);
  WithError<AccountSnapshot> SwitchNode(const std::string& id);

  // ---- Top-up and welcome bonus (app_topup.cpp) ------------------------------------------
  app::TopUpConfig TopUpConfig();
  WithError<account::TopUpOrder> StartTopUp(double amount, const std::string& method);
  WithError<account::TopUpOrder> CheckTopUp(const std::string& tradeNo);
  WelcomeBonusResult WelcomeBonus();
  WelcomeBonusResult ClaimWelcomeBonus();

 private:
  struct PlanAnswer {
    bool approve = false;
    std::string reason;
  };
  using ReviewAnswer = PlanAnswer;

  // The engine's faces of the plan and review gates (gates.cpp).
  class PlanGate;
  class ReviewGate;
  friend std::shared_ptr<agent::PlanApprover> MakePlanApprover(App& app);
  friend std::shared_ptr<agent::ChangeReviewer> MakeChangeReviewer(App& app);

  std::shared_ptr<Host> host() const;
  ContextPtr appContext() const;
  void emit(const Json& chunk) const;

  // Start and settings
  void restorePrefs();
  void persistPrefs();
  // Writes the conversations' allowances and the preset they hold under
  // into prefs.json (only when they changed).
  void persistSessionRules();
  void applyPersona(const std::shared_ptr<agent::Agent>& ag);
  void applyModes(const std::shared_ptr<agent::Agent>& ag, const agent::Modes& modes);

  // Turns and gates
  llm::Observer turnObserver(const std::shared_ptr<agent::Agent>& ag, const std::string& id, const ContextPtr& turn);
  // The approval callback of a turn whose stream id is `streamID` and whose
  // own context is `turn` (its end denies a pending question).
  bool approveToolCall(const ContextPtr& turn, const std::string& streamID, const llm::ApprovalRequest& req);
  // The conversation named for a stream; "" when none was.
  std::string conversationOf(const std::string& streamID);
  bool modelApproves(const ContextPtr& turn, const llm::ApprovalRequest& req);
  PlanAnswer askPlan(const ContextPtr& turn, const std::string& summary, const std::vector<std::string>& steps,
                     const std::vector<std::string>& risks);
  ReviewAnswer askReview(const ContextPtr& turn, const std::vector<tools::FileChange>& changes);
  Status revertChanges(const std::vector<tools::FileChange>& changes);

  // Account
  // The panel's record, read under the account lock (and the App lock for
  // `configured`).
  AccountSnapshot snapshot(std::string status);
  // Makes token `id` the agent's key: its key, its models, a new agent on
  // the account's chat URL.
  Status activateLocked(int64_t id);
  // A fresh agent for the endpoint (see Configure); the model it uses, or
  // why none was built. The page's "error: " text is made at the edge.
  // `settings`: what ApplySettings asked for, recorded with the agent.
  struct AppliedSettings {
    std::string baseURL, apiKey, model;
    int64_t contextTokens = 0, maxOutputTokens = 0;
    bool operator==(const AppliedSettings&) const = default;
  };
  Result<std::string> configure(const std::string& baseURL, const std::string& apiKey, const std::string& model,
                                std::optional<AppliedSettings> settings = std::nullopt);
  // Reads the token list; without a chosen token, adopts the first that
  // works (or the first usable one, without its key).
  Status syncTokens();
  struct WorkingToken {
    int64_t id = 0;
    std::string key;  // as the service gave it
    std::vector<std::string> models;
  };
  std::optional<WorkingToken> firstWorkingToken(const std::shared_ptr<account::AccountClient>& client,
                                                const std::vector<account::ApiToken>& tokens);
  std::string officialURL();
  // Writes account.json from the current state; nothing when logged out.
  void persistAccount();
  // Saves again when `client` renewed its access token since `before`.
  void persistIfRenewed(const std::shared_ptr<account::AccountClient>& client, const std::string& before);
  void restoreAccount();
  AccountSnapshot refreshUser();
  // The application context with a deadline `limit` from now.
  ContextPtr accountContext(std::chrono::seconds limit) const;

  // Permissions
  bool fullAccess() const;
  // The option of the preset `id`: its own setting, else on for presets
  // that may write the workspace.
  bool readOnlyWithoutAsking(const std::string& presetID);
  MCPConnections::Root mcpRoot() const;
  PermissionSnapshot permissionSnapshot();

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
  // The live agent, or null once the App is gone.
  static MCPConnections::AgentSource liveAgent(const std::shared_ptr<Lifeline>& life);

  const std::shared_ptr<tools::Policy> policy_;
  std::atomic<std::shared_ptr<Host>> host_;
  AppTimings timings_;
  std::string skill_api_base_, skill_archive_base_;  // set before use by tests only

  // Guarded by mu_.
  std::mutex mu_;
  std::shared_ptr<agent::Agent> ag_;
  int64_t contextTokens_ = 0;
  int64_t maxOutputTokens_ = 0;
  agent::Modes modes_;
  std::string defaultPreset_ = kDefaultPresetID;
  // What ApplySettings built the current agent from (none after any other
  // configuration), so applying the same settings again keeps the agent.
  struct Applied {
    AppliedSettings settings;
    std::string model;  // the model the agent uses
  };
  std::optional<Applied> applied_;
  // Stream id -> conversation, as SetConversation named them; the newest few.
  std::vector<std::pair<std::string, std::string>> streamConversations_;
  std::map<std::string, bool> readOnlyAuto_;  // preset id -> option, when set

  // Resources with their own locks.
  StreamRegistry streams_;
  // Written by emit(), which the const paths use too.
  mutable StreamJournal journal_;
  PageStore pages_;
  TurnUndoStore undo_;
  Gate<bool> approvals_{"ap"};
  SessionRules sessionRules_;
  Gate<PlanAnswer> plans_{"pl"};
  Gate<ReviewAnswer> reviews_{"rv"};
  MCPConnections mcp_;
  AccountState account_;
  BackgroundThreads background_;
};

}  // namespace quorrin::app
