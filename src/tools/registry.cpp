/*
 * Holds the tools the agent can call: a built-in provider that keeps registration order, plus
 * attached providers that are replaced by name. Every List, Get and Resolve collects afresh,
 * asking the built-in provider first and the others in attach order. Tools the policy forbids are
 * dropped, and the first tool of each name is kept, so a built-in wins over a provider tool of the
 * same name. The registry also owns the shared stores handed to the tools and resets the change
 * log against the current workspace.
 */
#include "tools/registry.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "memory/store.hpp"
#include "tools/change_log.hpp"
#include "tools/observations.hpp"
#include "tools/todo.hpp"
#include "util/paths.hpp"
#include "util/strings.hpp"

namespace quorrin::tools {

const Error ErrUnknownTool = Error::sentinel("unknown tool");

Result<std::vector<Tool>> BuiltinProvider::Tools(const ContextPtr&) {
  std::shared_lock lock(mu_);
  std::vector<Tool> out;
  out.reserve(order_.size());
  // Tools come back in first-registration order.
  for (const auto& name : order_) out.push_back(tools_.at(name));
  return out;
}

void BuiltinProvider::Register(Tool tool) {
  std::unique_lock lock(mu_);
  // A name is appended to order_ only the first time. For example, registering read, write, read
  // keeps the order read, write, holding the second read.
  if (tools_.find(tool.Name) == tools_.end()) order_.push_back(tool.Name);
  tools_[tool.Name] = std::move(tool);
}

bool BuiltinProvider::Has(const std::string& name) const {
  std::shared_lock lock(mu_);
  return tools_.count(name) > 0;
}

Registry::Registry(std::shared_ptr<Policy> policy)
    : Registry(policy, memory::NewStore(memory::Store::DefaultPath())) {}

Registry::Registry(std::shared_ptr<Policy> policy, std::shared_ptr<memory::Store> memory)
    : policy_(policy ? std::move(policy) : NewPolicy("")),
      todos_(std::make_shared<TodoStore>()),
      changes_(std::make_shared<ChangeLog>()),
      memory_(std::move(memory)),
      observations_(std::make_shared<Observations>()),
      builtin_(std::make_shared<BuiltinProvider>()) {
  // The change log starts with the policy's workspace at construction. ResetChanges refreshes it
  // after a workspace change.
  changes_->SetWorkspace(policy_->Workspace());
}

Registry::~Registry() = default;

void Registry::Register(Tool tool) { builtin_->Register(std::move(tool)); }

void Registry::AddProvider(std::shared_ptr<Provider> provider) {
  if (!provider) return;
  std::string name = provider->Name();
  std::unique_lock lock(mu_);
  // A provider with the same name is removed first, so attaching again replaces it and moves it to
  // the end of the order.
  std::erase_if(providers_, [&](const std::shared_ptr<Provider>& p) { return p->Name() == name; });
  providers_.push_back(std::move(provider));
}

bool Registry::RemoveProvider(const std::string& name) {
  std::unique_lock lock(mu_);
  return std::erase_if(providers_, [&](const std::shared_ptr<Provider>& p) { return p->Name() == name; }) > 0;
}

Registry::Collected Registry::collect(const ContextPtr& ctx) {
  std::vector<std::shared_ptr<Provider>> seq;
  {
    std::shared_lock lock(mu_);
    seq.reserve(providers_.size() + 1);
    seq.push_back(builtin_);
    seq.insert(seq.end(), providers_.begin(), providers_.end());
  }
  Collected out;
  for (const auto& prov : seq) {
    auto listed = prov->Tools(ctx);
    // A provider whose listing fails is skipped and contributes no tools.
    if (!listed) continue;
    std::string pname = prov->Name();
    for (auto& tool : *listed) {
      if (!policy_->Allows(tool.Name)) continue;
      // Built-ins come first, so a later tool with a taken name is ignored, never merged.
      if (out.tools.count(tool.Name)) continue;
      tool.Provider = pname;
      std::string name = tool.Name;
      out.tools.emplace(std::move(name), std::move(tool));
    }
  }
  return out;
}

std::vector<Tool> Registry::List(const ContextPtr& ctx) {
  auto c = collect(ctx);
  std::vector<Tool> out;
  out.reserve(c.tools.size());
  for (auto& [name, tool] : c.tools) out.push_back(std::move(tool));  // std::map: byte order
  return out;
}

std::optional<Tool> Registry::Get(const ContextPtr& ctx, const std::string& name) {
  auto c = collect(ctx);
  auto it = c.tools.find(name);
  if (it == c.tools.end()) return std::nullopt;
  return std::move(it->second);
}

ToolResult Registry::Resolve(const ContextPtr& ctx, const std::string& name, const std::string& args) {
  auto c = collect(ctx);
  auto it = c.tools.find(name);
  if (it != c.tools.end()) {
    // A collected tool with an empty Run is refused here rather than called.
    if (!it->second.Run) return ToolResult::err(fmt::format("tool {} has no implementation", name));
    return it->second.Run(ctx, args);
  }
  // A built-in name that is missing from the collection was filtered by the policy. The message
  // says so, while still wrapping ErrUnknownTool. A filtered provider tool gets the plain
  // unknown-tool error.
  if (builtin_->Has(name)) {
    return ToolResult::err(
        Error::wrapped(fmt::format("{}: {} 当前权限下不可用", ErrUnknownTool.text(), name), ErrUnknownTool));
  }
  return ToolResult::err(Error::wrapped(fmt::format("{}: {}", ErrUnknownTool.text(), name), ErrUnknownTool));
}

std::vector<std::string> Registry::ProviderNames() {
  std::shared_lock lock(mu_);
  // The built-in provider is always listed first, ahead of the attached ones in attach order.
  std::vector<std::string> out{builtin_->Name()};
  for (const auto& p : providers_) out.push_back(p->Name());
  return out;
}

Status Registry::Close() {
  std::vector<std::shared_ptr<Provider>> taken;
  {
    std::unique_lock lock(mu_);
    // Providers are detached under the lock and closed outside it. The built-in provider stays.
    taken.swap(providers_);
  }
  std::vector<std::string> failures;
  for (const auto& p : taken) {
    // Only providers that implement Closer are closed. Every one is tried even after a failure,
    // and the failures are joined into a single error like "name: text; name: text".
    if (auto* closer = dynamic_cast<Closer*>(p.get())) {
      if (auto st = closer->Close(); !st) failures.push_back(p->Name() + ": " + st.error().text());
    }
  }
  if (failures.empty()) return {};
  return fail(join(failures, "; "));
}

std::vector<FileChange> Registry::Changes() const { return changes_->Changes(); }

std::shared_ptr<memory::Store> Registry::Memory() const {
  std::shared_lock lock(memory_mu_);
  return memory_;
}

void Registry::SetMemory(std::shared_ptr<memory::Store> store) {
  std::unique_lock lock(memory_mu_);
  memory_ = std::move(store);
}

void Registry::ResetChanges() {
  // The workspace is refreshed before the reset, so the cleared log follows a changed workspace.
  changes_->SetWorkspace(policy_->Workspace());
  changes_->Reset();
}

std::string Registry::SkillsRoot() const {
  std::string ws = policy_->Workspace();
  // With no workspace there is no skills folder. Otherwise the root is
  // <workspace>/.mirelko/skills.
  if (ws.empty()) return "";
  return paths::join(ws, ".mirelko", "skills");
}

}  // namespace quorrin::tools
