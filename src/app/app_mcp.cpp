// MCP server management: connecting the configured servers, keeping their
// providers attached to whichever agent is live, and moving file servers'
// roots with the workspace and the sandbox mode.
#include <fmt/format.h>

#include "agent/agent.hpp"
#include "app/app.hpp"
#include "app/mcp_rules.hpp"
#include "mcp/client.hpp"
#include "mcp/provider.hpp"
#include "platform/process.hpp"
#include "tools/registry.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"

namespace quorrin::app {

namespace {

const char* const kNeedNameAndCommand = "MCP 服务器需要名称和启动命令";

Error not_found(const std::string& name) { return Error(fmt::format("未找到名为 {} 的服务器", quote(name))); }
Error save_failed(const Error& e) { return Error::wrapped("保存配置失败：" + e.text(), e); }

std::string provider_name(const std::string& server) { return "mcp:" + server; }

}  // namespace

Status App::connectMCPServer(const std::string& name, const std::string& command,
                             const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  if (name.empty() || command.empty()) return fail(kNeedNameAndCommand);
  mcp::ServerConfig cfg;
  cfg.Name = name;
  cfg.Command = command;
  cfg.Args = args;
  cfg.Env = env;
  ContextPtr ctx = Context::background()->with_timeout(timings_.mcpConnect);
  auto client = mcp::Connect(ctx, cfg);
  ctx->cancel();
  if (!client) {
    std::lock_guard lock(mcp_mu_);
    mcpErrors_[name] = client.error().text();
    return fail(client.error());
  }
  std::shared_ptr<mcp::Client> old;
  {
    std::lock_guard lock(mcp_mu_);
    auto it = mcpServers_.find(name);
    if (it != mcpServers_.end()) old = it->second;
    mcpServers_[name] = *client;
    mcpErrors_.erase(name);
  }
  // The replaced server is stopped outside the lock (its close may wait).
  if (old) (void)old->Close();
  std::shared_ptr<tools::Provider> provider = mcp::NewProviderWithScope(*client, mcpRestrictedTo(args));
  attachProvider(provider);
  std::weak_ptr<tools::Provider> weak = provider;
  (*client)->OnToolsChanged([life = lifeline_, weak] {
    auto p = weak.lock();
    if (!p) return;
    withApp(life, [&](App& app) {
      if (auto ag = app.agent()) ag->Tools()->AddProvider(p);
    });
  });
  return {};
}

void App::attachProvider(const std::shared_ptr<tools::Provider>& provider) {
  std::shared_ptr<agent::Agent> ag;
  {
    std::lock_guard lock(mu_);
    std::string name = provider->Name();
    std::erase_if(pendingProviders_, [&](const auto& p) { return p->Name() == name; });
    pendingProviders_.push_back(provider);
    ag = ag_;
  }
  if (ag) ag->Tools()->AddProvider(provider);
}

void App::reattachProviders(const std::shared_ptr<agent::Agent>& ag) {
  std::vector<std::shared_ptr<tools::Provider>> providers;
  {
    std::lock_guard lock(mu_);
    providers = pendingProviders_;
  }
  for (const auto& p : providers) ag->Tools()->AddProvider(p);
}

void App::dropProvider(const std::string& name) {
  std::shared_ptr<agent::Agent> ag;
  {
    std::lock_guard lock(mu_);
    std::erase_if(pendingProviders_, [&](const auto& p) { return p->Name() == name; });
    ag = ag_;
  }
  // The server's process is gone: its tools leave the live agent as well.
  if (ag) ag->Tools()->RemoveProvider(name);
}

void App::disconnectMCPServer(const std::string& name) {
  std::shared_ptr<mcp::Client> client;
  {
    std::lock_guard lock(mcp_mu_);
    if (auto it = mcpServers_.find(name); it != mcpServers_.end()) {
      client = it->second;
      mcpServers_.erase(it);
    }
    mcpErrors_.erase(name);
  }
  if (client) (void)client->Close();
  dropProvider(provider_name(name));
}

int App::mcpToolCount(const std::string& name) {
  auto ag = agent();
  if (!ag) return 0;
  int n = 0;
  std::string provider = provider_name(name);
  for (const auto& t : ag->Tools()->List())
    if (t.Provider == provider) ++n;
  return n;
}

void App::connectMCPServers() {
  auto [prefs, ok] = LoadPrefs();
  if (!ok) return;
  std::string ws = policy_->Workspace();
  bool full = fullAccess();
  for (const auto& row : prefs.mcpServers) {
    if (row.disabled) continue;
    auto args = mcpArgsForPolicy(row.args, ws, full).first;
    (void)connectMCPServer(row.name, row.command, args, row.env);
  }
}

namespace {
// Applies re-targeted arguments to a fresh load of the preferences, so
// settings saved meanwhile by other operations survive.
void store_args(const std::map<std::string, std::vector<std::string>>& changed) {
  if (changed.empty()) return;
  (void)UpdatePrefs([&](Prefs& p, bool) {
    for (auto& row : p.mcpServers)
      if (auto it = changed.find(row.name); it != changed.end()) row.args = it->second;
    return true;
  });
}
}  // namespace

void App::scaleMCPToPolicy() {
  auto prefs = LoadPrefs().first;
  bool full = fullAccess();
  std::string ws = policy_->Workspace();
  std::map<std::string, std::vector<std::string>> changed;
  for (const auto& row : prefs.mcpServers) {
    if (row.disabled) continue;
    auto [args, differs] = mcpArgsForPolicy(row.args, ws, full);
    if (!differs) continue;
    (void)connectMCPServer(row.name, row.command, args, row.env);
    changed[row.name] = args;
  }
  store_args(changed);
}

void App::retargetMCPServers(const std::string& workspace) {
  auto prefs = LoadPrefs().first;
  bool full = fullAccess();
  std::string root = mcpRootFor(workspace, full);
  std::map<std::string, std::vector<std::string>> changed;
  for (const auto& row : prefs.mcpServers) {
    if (row.disabled || root.empty() || !mcpRootFollowsWorkspace(row.args)) continue;
    auto args = row.args;
    args.back() = root;
    if (args == row.args) continue;
    changed[row.name] = args;
    (void)connectMCPServer(row.name, row.command, args, row.env);
  }
  store_args(changed);
}

std::vector<MCPServerStatus> App::MCPServers() {
  auto prefs = LoadPrefs().first;
  std::map<std::string, std::shared_ptr<mcp::Client>> clients;
  std::map<std::string, std::string> errors;
  {
    std::lock_guard lock(mcp_mu_);
    clients = mcpServers_;
    errors = mcpErrors_;
  }
  std::vector<MCPServerStatus> out;
  for (const auto& row : prefs.mcpServers) {
    MCPServerStatus s{row.name, row.command, row.args, "connecting", 0, ""};
    if (row.disabled) {
      s.state = "disabled";
    } else if (clients.count(row.name)) {
      s.state = "connected";
      s.toolCount = mcpToolCount(row.name);
    } else if (auto it = errors.find(row.name); it != errors.end()) {
      s.state = "failed";
      s.error = it->second;
    }
    out.push_back(std::move(s));
  }
  return out;
}

WithError<std::vector<MCPServerStatus>> App::AddMCPServer(const std::string& rawName, const std::string& rawCommand,
                                                          const std::vector<std::string>& args) {
  std::string name = trim(rawName), command = trim(rawCommand);
  if (name.empty() || command.empty()) return {MCPServers(), Error(kNeedNameAndCommand)};
  if (name.find_first_of(" \t\n_") != std::string::npos)
    return {MCPServers(), Error("名称不能包含空格或下划线（会用于工具名前缀）")};
  std::optional<Error> rejected;
  auto saved = UpdatePrefs([&](Prefs& p, bool) {
    for (const auto& row : p.mcpServers) {
      if (row.name == name) {
        rejected = Error(fmt::format("已存在名为 {} 的服务器", quote(name)));
        return false;
      }
    }
    p.mcpServers.push_back(MCPServerPref{name, command, args, {}, false});
    return true;
  });
  if (rejected) return {MCPServers(), *rejected};
  if (!saved) return {MCPServers(), save_failed(saved.error())};
  // A failed start shows in the server's state, not as this call's error.
  (void)connectMCPServer(name, command, args, {});
  return {MCPServers(), std::nullopt};
}

WithError<std::vector<MCPServerStatus>> App::RemoveMCPServer(const std::string& name) {
  bool found = false;
  auto saved = UpdatePrefs([&](Prefs& p, bool) {
    auto n = std::erase_if(p.mcpServers, [&](const MCPServerPref& row) { return row.name == name; });
    found = n > 0;
    return found;
  });
  if (!found) return {MCPServers(), not_found(name)};
  if (!saved) return {MCPServers(), save_failed(saved.error())};
  disconnectMCPServer(name);
  return {MCPServers(), std::nullopt};
}

WithError<std::vector<MCPServerStatus>> App::SetMCPServerEnabled(const std::string& rawName, bool enabled) {
  std::string name = trim(rawName);
  if (name.empty()) return {MCPServers(), Error("缺少服务器名称")};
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
  if (!row) return {MCPServers(), not_found(name)};
  if (!saved) return {MCPServers(), save_failed(saved.error())};
  if (enabled) {
    (void)connectMCPServer(row->name, row->command, row->args, row->env);
  } else {
    disconnectMCPServer(name);
  }
  return {MCPServers(), std::nullopt};
}

std::vector<MCPServerStatus> App::ReconnectMCPServers() {
  auto prefs = LoadPrefs().first;
  std::map<std::string, std::shared_ptr<mcp::Client>> old;
  {
    std::lock_guard lock(mcp_mu_);
    old.swap(mcpServers_);
    mcpErrors_.clear();
  }
  for (auto& [name, c] : old) (void)c->Close();
  std::vector<std::shared_ptr<tools::Provider>> dropped;
  std::shared_ptr<agent::Agent> ag;
  {
    std::lock_guard lock(mu_);
    dropped.swap(pendingProviders_);
    ag = ag_;
  }
  // The old clients are closed: their tools leave the live agent too; the
  // servers that reconnect attach fresh providers below.
  if (ag)
    for (const auto& p : dropped) ag->Tools()->RemoveProvider(p->Name());
  for (const auto& row : prefs.mcpServers)
    if (!row.disabled) (void)connectMCPServer(row.name, row.command, row.args, row.env);
  return MCPServers();
}

std::map<std::string, std::string> App::PluginRuntimes() {
  std::map<std::string, std::string> out;
  for (const char* name : {"node", "npx", "uvx", "python", "python3", "bun"})
    if (auto path = platform::LookPath(name)) out[name] = *path;
  return out;
}

std::vector<std::string> App::mcpScope() {
  std::vector<std::shared_ptr<tools::Provider>> providers;
  {
    std::lock_guard lock(mu_);
    providers = pendingProviders_;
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
