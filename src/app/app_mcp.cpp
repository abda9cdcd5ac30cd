// The MCP operations of the extensions panel: the servers themselves are
// MCPConnections'; the App adds the policy's root and the program lookup.
#include "app/app.hpp"
#include "platform/process.hpp"

namespace quorrin::app {

MCPConnections::Root App::mcpRoot() const { return {policy_->Workspace(), fullAccess()}; }

std::vector<MCPServerStatus> App::MCPServers() { return mcp_.List(); }

WithError<std::vector<MCPServerStatus>> App::AddMCPServer(const std::string& name, const std::string& command,
                                                          const std::vector<std::string>& args) {
  return mcp_.Add(name, command, args);
}

WithError<std::vector<MCPServerStatus>> App::RemoveMCPServer(const std::string& name) { return mcp_.Remove(name); }

WithError<std::vector<MCPServerStatus>> App::SetMCPServerEnabled(const std::string& name, bool enabled) {
  return mcp_.SetEnabled(name, enabled);
}

std::vector<MCPServerStatus> App::ReconnectMCPServers() { return mcp_.Reconnect(); }

std::map<std::string, std::string> App::PluginRuntimes() {
  std::map<std::string, std::string> out;
  for (const char* name : {"node", "npx", "uvx", "python", "python3", "bun"})
    if (auto path = platform::LookPath(name)) out[name] = *path;
  return out;
}

}  // namespace quorrin::app
