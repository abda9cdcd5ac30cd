// MCP server management: connecting the configured servers, keeping their
// providers attached to whichever agent is live, and moving file servers'
// roots with the workspace and the sandbox mode.
#include "app/mcp_connections.hpp"

#include <thread>

#include <fmt/format.h>

#include "agent/agent.hpp"
#include "app/mcp_rules.hpp"
#include "app/prefs.hpp"
#include "mcp/client.hpp"
#include "mcp/provider.hpp"
#include "tools/registry.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"

namespace quorrin::app {

namespace {

const char* const kNeedNameAndCommand = "MCP 服务器需要名称和启动命令";
// Passed to CloseWithin for each server in CloseAll.
constexpr std::chrono::seconds kShutdownGrace{1};

Error not_found(const std::string& name) { return Error(fmt::format("未找到名为 {} 的服务器", quote(name))); }
// Keeps the underlying error as the cause while prefixing the text shown to the user.
Error save_failed(const Error& e) { return Error::wrapped("保存配置失败：" + e.text(), e); }

// disconnect and toolCount look a server's provider up under this name.
std::string provider_name(const std::string& server) { return "mcp:" + server; }

// Removes every provider of that name. attach relies on this to keep at most one per name.
void drop_named(std::vector<std::shared_ptr<tools::Provider>>& providers, const std::string& name) {
  std::erase_if(providers, [&](const auto& p) { return p->Name() == name; });
}

// Applies re-targeted arguments to a fresh load of the preferences, so
// settings saved meanwhile by other operations survive.
void store_args(const std::map<std::string, std::vector<std::string>>& changed) {
  // Nothing changed means no load and no save at all.
  if (changed.empty()) return;
  (void)UpdatePrefs([&](Prefs& p, bool) {
    for (auto& row : p.mcpServers)
      if (auto it = changed.find(row.name); it != changed.end()) row.args = it->second;
    return true;
  });
}

}  // namespace

MCPConnections::MCPConnections(AgentSource agent) : agent_(std::move(agent)) {}

MCPConnections::~MCPConnections() { CloseAll(); }

// connect checks `life_` before and after connecting, so this makes later and ongoing connects
// fail.
void MCPConnections::Shutdown() { life_->cancel(); }

// Empties clients_ under the lock, then closes outside it. A connect racing with this can still
// add a client afterwards.
void MCPConnections::CloseAll() {
  std::map<std::string, std::shared_ptr<mcp::Client>> clients;
  {
    std::lock_guard lock(mu_);
    clients.swap(clients_);
  }
  // In parallel: the way out waits for the slowest server, not their sum.
  std::vector<std::thread> closing;
  // Each thread captures its own copy of the client pointer, so the client lives until that thread
  // ends.
  for (auto& [name, c] : clients)
    closing.emplace_back([c = c] { (void)c->CloseWithin(kShutdownGrace); });
  for (auto& t : closing) t.join();
}

Status MCPConnections::connect(const std::string& name, const std::string& command,
                               const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  // Runs before the ending check, so an empty name or command is reported even while ending.
  if (name.empty() || command.empty()) return fail(kNeedNameAndCommand);
  if (life_->done()) return fail(fmt::format("mcp: {}: the program is ending", name));
  mcp::ServerConfig cfg;
  cfg.Name = name;
  cfg.Command = command;
  cfg.Args = args;
  cfg.Env = env;
  // One deadline for starting the server and listing its tools: a server
  // that answers neither is failed, not shown connected with no tools.
  ContextPtr ctx = life_->with_timeout(connectTimeout_);
  // Connecting and listing tools share `ctx`, so its time-out covers both steps together.
  auto client = mcp::Connect(ctx, cfg);
  if (client) {
    if (auto tools = (*client)->Tools(ctx); !tools) {
      (void)(*client)->Close();
      // The tool-listing error replaces the client, so the failure path below records it under
      // this name.
      client = fail(tools.error());
    } else if (life_->done()) {
      (void)(*client)->Close();
      // The program began ending during the connect, so the fresh client is closed and the result
      // treated as a failure.
      client = fail(Error(fmt::format("mcp: {}: the program is ending", name)));
    }
  }
  // Ends the deadline context now that both steps are done.
  ctx->cancel();
  // A failure leaves any earlier client of this name in clients_. List looks at clients_ before
  // errors_, so it keeps showing that client.
  if (!client) {
    std::lock_guard lock(mu_);
    errors_[name] = client.error().text();
    return fail(client.error());
  }
  std::shared_ptr<mcp::Client> old;
  {
    std::lock_guard lock(mu_);
    auto it = clients_.find(name);
    if (it != clients_.end()) old = it->second;
    // The new client replaces the old one, and any earlier error for this name is cleared.
    clients_[name] = *client;
    errors_.erase(name);
  }
  // The replaced server is stopped outside the lock (its close may wait).
  if (old) (void)old->Close();
  // The provider is scoped to the directory mcpRestrictedTo finds in the arguments.
  std::shared_ptr<tools::Provider> provider = mcp::NewProviderWithScope(*client, mcpRestrictedTo(args));
  attach(provider);
  // The reader thread may call this after the owner is gone: it holds only
  // the agent source and a weak provider.
  std::weak_ptr<tools::Provider> weak = provider;
  (*client)->OnToolsChanged([agent = agent_, weak] {
    // A provider already destroyed (its server disconnected or replaced) makes the notice a no-op.
    auto p = weak.lock();
    if (!p) return;
    // The provider goes to whichever agent is live when the notice arrives, not the one live at
    // connect time.
    if (auto ag = agent()) ag->Tools()->AddProvider(p);
  });
  return {};
}

// Replaces any provider of the same name in providers_, then gives the provider to the live agent
// if there is one.
void MCPConnections::attach(const std::shared_ptr<tools::Provider>& provider) {
  {
    std::lock_guard lock(mu_);
    drop_named(providers_, provider->Name());
    providers_.push_back(provider);
  }
  if (auto ag = agent_()) ag->Tools()->AddProvider(provider);
}

// Copies the list under the lock so the agent calls run without it.
void MCPConnections::AttachTo(const std::shared_ptr<agent::Agent>& ag) {
  std::vector<std::shared_ptr<tools::Provider>> providers;
  {
    std::lock_guard lock(mu_);
    providers = providers_;
  }
  for (const auto& p : providers) ag->Tools()->AddProvider(p);
}

// Safe for an unknown name: it still clears the name's error and drops its provider from
// providers_ and the live agent.
void MCPConnections::disconnect(const std::string& name) {
  std::shared_ptr<mcp::Client> client;
  std::string provider = provider_name(name);
  {
    std::lock_guard lock(mu_);
    if (auto it = clients_.find(name); it != clients_.end()) {
      client = it->second;
      clients_.erase(it);
    }
    errors_.erase(name);
    drop_named(providers_, provider);
  }
  if (client) (void)client->Close();
  // The server's process is gone: its tools leave the live agent as well.
  if (auto ag = agent_()) ag->Tools()->RemoveProvider(provider);
}

// Counts the live agent's tools whose provider is "mcp:<name>". It is 0 when no agent is live.
int MCPConnections::toolCount(const std::string& name) {
  auto ag = agent_();
  if (!ag) return 0;
  int n = 0;
  std::string provider = provider_name(name);
  for (const auto& t : ag->Tools()->List(life_))
    if (t.Provider == provider) ++n;
  return n;
}

// If the preferences fail to load, nothing connects. Each failure lands in errors_, not in a
// return value.
void MCPConnections::ConnectConfigured(const Root& root) {
  auto [prefs, ok] = LoadPrefs();
  if (!ok) return;
  for (const auto& row : prefs.mcpServers) {
    if (row.disabled) continue;
    auto args = mcpArgsForPolicy(row.args, root.workspace, root.fullAccess).first;
    (void)connect(row.name, row.command, args, row.env);
  }
}

// Reconnects only servers whose arguments differ under `root`, then stores all of those new
// arguments in one update.
void MCPConnections::ScaleToPolicy(const Root& root) {
  auto prefs = LoadPrefs().first;
  std::map<std::string, std::vector<std::string>> changed;
  for (const auto& row : prefs.mcpServers) {
    if (row.disabled) continue;
    // `differs` is false when the policy leaves the arguments as stored. Those servers keep
    // running untouched.
    auto [args, differs] = mcpArgsForPolicy(row.args, root.workspace, root.fullAccess);
    if (!differs) continue;
    (void)connect(row.name, row.command, args, row.env);
    changed[row.name] = args;
  }
  store_args(changed);
}

// Does nothing when mcpRootFor gives no directory. Otherwise only servers whose last argument
// follows the workspace are touched.
void MCPConnections::Retarget(const Root& root) {
  auto prefs = LoadPrefs().first;
  std::string dir = mcpRootFor(root.workspace, root.fullAccess);
  std::map<std::string, std::vector<std::string>> changed;
  for (const auto& row : prefs.mcpServers) {
    if (row.disabled || dir.empty() || !mcpRootFollowsWorkspace(row.args)) continue;
    auto args = row.args;
    // Example: ["-y", "srv", "/old"] with dir "/new" becomes ["-y", "srv", "/new"]. If it was
    // already "/new", the server is skipped.
    args.back() = dir;
    if (args == row.args) continue;
    // The new arguments are stored whether or not this reconnect succeeds.
    changed[row.name] = args;
    (void)connect(row.name, row.command, args, row.env);
  }
  store_args(changed);
}

// Rows come from prefs.json, so a client with no row is not listed. Precedence per row: disabled,
// then a client (closed means failed, open means connected), then a recorded error.
std::vector<MCPServerStatus> MCPConnections::List() {
  auto prefs = LoadPrefs().first;
  std::map<std::string, std::shared_ptr<mcp::Client>> clients;
  std::map<std::string, std::string> errors;
  {
    std::lock_guard lock(mu_);
    clients = clients_;
    errors = errors_;
  }
  std::vector<MCPServerStatus> out;
  for (const auto& row : prefs.mcpServers) {
    // An enabled row with neither a client nor an error stays "connecting".
    MCPServerStatus s{row.name, row.command, row.args, "connecting", 0, ""};
    if (row.disabled) {
      s.state = "disabled";
    } else if (auto c = clients.find(row.name); c != clients.end()) {
      // A server whose process ended or whose output closed is failed
      // with its last words, until it is reconnected.
      if (c->second->Closed()) {
        s.state = "failed";
        s.error = c->second->ClosedReason();
      } else {
        s.state = "connected";
        // Called after the lock is released, since it queries the live agent.
        s.toolCount = toolCount(row.name);
      }
    } else if (auto it = errors.find(row.name); it != errors.end()) {
      s.state = "failed";
      s.error = it->second;
    }
    out.push_back(std::move(s));
  }
  return out;
}

// The name is trimmed and must contain no space, tab, newline or underscore. The duplicate check
// and the append run on the same loaded copy inside UpdatePrefs.
WithError<std::vector<MCPServerStatus>> MCPConnections::Add(const std::string& rawName, const std::string& rawCommand,
                                                            const std::vector<std::string>& args) {
  std::string name = trim(rawName), command = trim(rawCommand);
  if (name.empty() || command.empty()) return {List(), Error(kNeedNameAndCommand)};
  if (name.find_first_of(" \t\n_") != std::string::npos)
    return {List(), Error("名称不能包含空格或下划线（会用于工具名前缀）")};
  std::optional<Error> rejected;
  auto saved = UpdatePrefs([&](Prefs& p, bool) {
    for (const auto& row : p.mcpServers) {
      if (row.name == name) {
        rejected = Error(fmt::format("已存在名为 {} 的服务器", quote(name)));
        return false;
      }
    }
    // New rows start with no environment and enabled.
    p.mcpServers.push_back(MCPServerPref{name, command, args, {}, false});
    return true;
  });
  // A duplicate is reported ahead of whatever UpdatePrefs returned for the aborted update.
  if (rejected) return {List(), *rejected};
  if (!saved) return {List(), save_failed(saved.error())};
  // A failed start shows in the server's state, not as this call's error.
  (void)connect(name, command, args, {});
  return {List(), std::nullopt};
}

// Erases every row of that name. A missing name is reported before any save result.
WithError<std::vector<MCPServerStatus>> MCPConnections::Remove(const std::string& name) {
  bool found = false;
  auto saved = UpdatePrefs([&](Prefs& p, bool) {
    auto n = std::erase_if(p.mcpServers, [&](const MCPServerPref& row) { return row.name == name; });
    found = n > 0;
    return found;
  });
  if (!found) return {List(), not_found(name)};
  if (!saved) return {List(), save_failed(saved.error())};
  // The live client is stopped only after the row is gone from prefs.json.
  disconnect(name);
  return {List(), std::nullopt};
}

// `row` is copied inside the update, so the connect below uses the values just saved.
WithError<std::vector<MCPServerStatus>> MCPConnections::SetEnabled(const std::string& rawName, bool enabled) {
  std::string name = trim(rawName);
  if (name.empty()) return {List(), Error("缺少服务器名称")};
  std::optional<MCPServerPref> row;
  auto saved = UpdatePrefs([&](Prefs& p, bool) {
    for (auto& r : p.mcpServers) {
      if (r.name == name) {
        r.disabled = !enabled;
        row = r;
        return true;
      }
    }
    return false;
  });
  if (!row) return {List(), not_found(name)};
  if (!saved) return {List(), save_failed(saved.error())};
  // Enabling connects with the stored arguments as they are, without passing them through
  // mcpArgsForPolicy.
  if (enabled) {
    (void)connect(row->name, row->command, row->args, row->env);
  } else {
    disconnect(name);
  }
  return {List(), std::nullopt};
}

// Swaps out all clients, errors and providers under the lock. It then closes the old clients one
// after another, and removes their providers from the live agent.
std::vector<MCPServerStatus> MCPConnections::Reconnect() {
  auto prefs = LoadPrefs().first;
  std::map<std::string, std::shared_ptr<mcp::Client>> old;
  std::vector<std::shared_ptr<tools::Provider>> dropped;
  {
    std::lock_guard lock(mu_);
    old.swap(clients_);
    errors_.clear();
    dropped.swap(providers_);
  }
  for (auto& [name, c] : old) (void)c->Close();
  // The old clients are closed: their tools leave the live agent too; the
  // servers that reconnect attach fresh providers below.
  if (auto ag = agent_())
    for (const auto& p : dropped) ag->Tools()->RemoveProvider(p->Name());
  for (const auto& row : prefs.mcpServers)
    if (!row.disabled) (void)connect(row.name, row.command, row.args, row.env);
  return List();
}

// Lists only providers that are mcp::Provider and have a non-empty directory.
std::vector<std::string> MCPConnections::Scope() {
  std::vector<std::shared_ptr<tools::Provider>> providers;
  {
    std::lock_guard lock(mu_);
    providers = providers_;
  }
  std::vector<std::string> out;
  for (const auto& p : providers) {
    auto* scoped = dynamic_cast<mcp::Provider*>(p.get());
    if (!scoped) continue;
    std::string dir = scoped->RestrictedTo();
    if (!dir.empty()) out.push_back(p->Name() + " → " + dir);
  }
  return out;
}

}  // namespace quorrin::app
