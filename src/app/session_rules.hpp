// Approvals the user gave for the rest of a conversation ("本次对话都允许
// …"), and the pure rules that decide which allowances a tool call needs.
//
// A rule is a tool name ("read", "run_tests") or, for the shell, one
// program: "shell:pytest". A shell command is covered only when every
// program it starts is allowed, so allowing `pytest` never allows
// `pytest && rm -rf x`. Commands whose programs cannot be told from the text
// (substitutions, subshells, shells and wrappers that run other commands,
// redirections into files) need no rule at all: they are always asked.
//
// Thread safety: every member may run on any thread; one mutex guards the
// rules and the pending offers, held only for a lookup or an update.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "llm/types.hpp"

namespace quorrin::app {

inline constexpr std::string_view kShellRulePrefix = "shell:";

// The programs a shell command line starts, in order and without repeats,
// or nothing when they cannot be known from the text. Pure.
std::optional<std::vector<std::string>> CommandPrograms(std::string_view command);

// The rules that together allow the call; empty when no rule may allow it
// (such a call is always asked). Pure.
std::vector<std::string> RulesForCall(const llm::ApprovalRequest& req);

// Tools that only read the workspace or the agent's own notes; the
// preset option "read-only tools without asking" lets them run at once.
bool IsReadOnlyTool(const std::string& tool);

class SessionRules {
 public:
  // True when the call needs rules and `conversation` allows all of them.
  bool Covers(const std::string& conversation, const llm::ApprovalRequest& req) const;

  // Notes what accepting approval `id` for the whole conversation would
  // allow, until Withdraw(id).
  void Offer(const std::string& id, const std::string& conversation, std::vector<std::string> rules);
  void Withdraw(const std::string& id);
  struct Offered {
    std::string conversation;
    std::vector<std::string> rules;
  };
  // Removes and returns the offer made under `id`, if any.
  std::optional<Offered> Take(const std::string& id);
  void Allow(const std::string& conversation, const std::vector<std::string>& rules);

  // The conversation's rules, sorted.
  std::vector<std::string> List(const std::string& conversation) const;
  // Removes one rule; the remaining ones.
  std::vector<std::string> Revoke(const std::string& conversation, const std::string& rule);
  // Forgets every conversation's rules (the preset changed).
  void Clear();
  // Forgets the rules of these conversations (they were deleted); whether
  // any had rules.
  bool Forget(const std::vector<std::string>& conversations);

  // Every conversation's rules (by conversation, each sorted); and back, in
  // place of the ones held (at start).
  std::map<std::string, std::vector<std::string>> All() const;
  void Restore(const std::map<std::string, std::vector<std::string>>& rules);

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::set<std::string>> allowed_;
  std::map<std::string, Offered> offers_;
};

}  // namespace quorrin::app
