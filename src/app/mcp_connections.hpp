// The configured MCP servers at run time: one client per connected server,
// the last error of each that failed, and the tool providers every agent
// the App builds receives. The rows themselves live in prefs.json; the
// operations here change them with one load-change-save each.
//
// Thread safety: every method may run on any thread. The lock guards the
// three collections only; connecting, closing, saving and calls on the
// live agent happen outside it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/records.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace quorrin::agent {
class Agent;
}  // namespace quorrin::agent

namespace quorrin::mcp {
class Client;
}  // namespace quorrin::mcp

namespace quorrin::tools {
class Provider;
}  // namespace quorrin::tools

namespace quorrin::app {

class MCPConnections {
 public:
  // The live agent, or null; safe to call at any time, also from an MCP
  // reader thread after the owner is gone.
  using AgentSource = std::function<std::shared_ptr<agent::Agent>()>;
  // Where file servers are rooted: the workspace, and whether the sandbox
  // gives full access (the volume root then).
  struct Root {
    std::string workspace;
    bool fullAccess = false;
  };

  explicit MCPConnections(AgentSource agent);
  // Stops every server.
  ~MCPConnections();
  MCPConnections(const MCPConnections&) = delete;
  MCPConnections& operator=(const MCPConnections&) = delete;

  // How long one server may take to start and list its tools.
  void SetConnectTimeout(std::chrono::milliseconds t) { connectTimeout_ = t; }

  // ---- The page's operations ------------------------------------------------
  std::vector<MCPServerStatus> List();
  WithError<std::vector<MCPServerStatus>> Add(const std::string& name, const std::string& command,
                                              const std::vector<std::string>& args);
  WithError<std::vector<MCPServerStatus>> Remove(const std::string& name);
  WithError<std::vector<MCPServerStatus>> SetEnabled(const std::string& name, bool enabled);
  std::vector<MCPServerStatus> Reconnect();
  // "<provider> → <directory>" for every provider scoped to a directory.
  std::vector<std::string> Scope();

  // ---- Following the policy ---------------------------------------------------
  // Connects every enabled server, its root moved to `root` (not stored).
  void ConnectConfigured(const Root& root);
  // Restarts the servers whose root differs under `root` and stores it.
  void ScaleToPolicy(const Root& root);
  // Moves the servers whose last argument follows the workspace to `root`.
  void Retarget(const Root& root);

  // Hands every provider to a freshly built agent.
  void AttachTo(const std::shared_ptr<agent::Agent>& ag);
  // Stops every server (the owner's end), all at once, each given a
  // second to end by itself before its process group is killed.
  void CloseAll();
  // The owner is ending: connections under way give up at once and no
  // server connects from now on. CloseAll still stops the running ones.
  void Shutdown();

 private:
  Status connect(const std::string& name, const std::string& command, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env);
  void disconnect(const std::string& name);
  void attach(const std::shared_ptr<tools::Provider>& provider);
  int toolCount(const std::string& name);

  const AgentSource agent_;
  std::chrono::milliseconds connectTimeout_{std::chrono::seconds(90)};
  // Cancelled by Shutdown: every connection under way derives from it.
  const ContextPtr life_ = Context::background()->child();

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<mcp::Client>> clients_;
  std::map<std::string, std::string> errors_;
  std::vector<std::shared_ptr<tools::Provider>> providers_;  // handed to every new agent
};

}  // namespace quorrin::app
