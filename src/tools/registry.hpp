// The tool registry: the built-in tools and the attached providers (MCP
// servers), filtered by the policy's sandbox mode at every lookup. The
// registry owns the records the built-in tools share (observations, change
// log, todo list, memory store); tools::builtin::RegisterAll registers the
// built-in tools themselves.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "tools/policy.hpp"
#include "tools/tool.hpp"

namespace quorrin::memory {
class Store;
}

namespace quorrin::tools {

class TodoStore;
class ChangeLog;
class Observations;
struct FileChange;

// "unknown tool"
extern const Error ErrUnknownTool;

class BuiltinProvider : public Provider {
 public:
  std::string Name() const override { return "builtin"; }
  Result<std::vector<Tool>> Tools(const ContextPtr& ctx) override;
  void Register(Tool tool);
  bool Has(const std::string& name) const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, Tool> tools_;
  std::vector<std::string> order_;
};

class Registry {
 public:
  // A null policy is replaced by a fresh one on the working directory.
  // Creates the todo store, the change log (workspace = policy's) and the
  // memory store at its default path; no tool is registered yet.
  explicit Registry(std::shared_ptr<Policy> policy);
  // For tests and sub-agents: the memory store is given (may be null).
  Registry(std::shared_ptr<Policy> policy, std::shared_ptr<memory::Store> memory);
  ~Registry();

  void Register(Tool tool);
  void AddProvider(std::shared_ptr<Provider> provider);
  // Detaches (without closing) the provider of that name; true if found.
  bool RemoveProvider(const std::string& name);

  // Listing and lookup ask every provider for its tools under `ctx`: an
  // MCP server may be asked again (after it announced a changed list), so a
  // turn passes its own context and Stop ends a listing that hangs.
  std::vector<Tool> List(const ContextPtr& ctx);
  std::optional<Tool> Get(const ContextPtr& ctx, const std::string& name);
  ToolResult Resolve(const ContextPtr& ctx, const std::string& name, const std::string& args);
  std::vector<std::string> ProviderNames();
  Status Close();

  std::shared_ptr<Policy> GetPolicy() const { return policy_; }
  std::shared_ptr<TodoStore> Todos() const { return todos_; }
  std::shared_ptr<ChangeLog> ChangesLog() const { return changes_; }
  std::vector<FileChange> Changes() const;
  std::shared_ptr<memory::Store> Memory() const;
  void SetMemory(std::shared_ptr<memory::Store> store);
  std::shared_ptr<Observations> SharedObservations() const { return observations_; }
  void ResetChanges();
  std::string SkillsRoot() const;

 private:
  struct Collected {
    std::map<std::string, Tool> tools;
  };
  Collected collect(const ContextPtr& ctx);

  std::shared_ptr<Policy> policy_;
  std::shared_ptr<TodoStore> todos_;
  std::shared_ptr<ChangeLog> changes_;
  mutable std::shared_mutex memory_mu_;
  std::shared_ptr<memory::Store> memory_;
  std::shared_ptr<Observations> observations_;
  mutable std::shared_mutex mu_;  // guards providers_
  std::shared_ptr<BuiltinProvider> builtin_;
  std::vector<std::shared_ptr<Provider>> providers_;
};

}  // namespace quorrin::tools
