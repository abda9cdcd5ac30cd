#include "tools/todo.hpp"

#include <mutex>
#include <unordered_set>

#include "util/quote.hpp"
#include "util/strings.hpp"

namespace quorrin::tools {

void from_json(const Json& j, TodoItem& item) {
  item.content = json_string(j, "content");
  item.status = json_string(j, "status");
}

// Validation finishes before the lock is taken, so a rejected list leaves the old list and version
// untouched; the first bad item ends the check.
Status TodoStore::Replace(const std::vector<TodoItem>& items) {
  std::vector<TodoItem> next;
  next.reserve(items.size());
  std::unordered_set<std::string> seen;
  for (const auto& item : items) {
    std::string content = trim(item.content);
    if (content.empty()) return fail("Error: invalid todo: `content` must be a non-empty string");
    // Duplicates compare trimmed content, so "a" and " a " collide.
    if (!seen.insert(content).second) return fail("Error: invalid todos: duplicate content " + quote(content));
    // The status is not trimmed, so " pending" is rejected.
    const std::string& s = item.status;
    if (s != "pending" && s != "in_progress" && s != "completed") {
      return fail("Error: invalid todo: unknown status " + quote(s) + " (want pending, in_progress or completed)");
    }
    next.push_back(TodoItem{std::move(content), s});
  }
  std::unique_lock lock(mu_);
  items_ = std::move(next);
  ++version_;
  return {};
}

std::vector<TodoItem> TodoStore::Snapshot() const {
  std::shared_lock lock(mu_);
  return items_;
}

std::tuple<int, int, int> TodoStore::Counts() const {
  int pending = 0, in_progress = 0, completed = 0;
  // The lock is held only while copying, not while counting.
  for (const auto& item : Snapshot()) {
    if (item.status == "completed") {
      ++completed;
    } else if (item.status == "in_progress") {
      ++in_progress;
    } else {
      ++pending;
    }
  }
  return {pending, in_progress, completed};
}

uint64_t TodoStore::Version() const {
  std::shared_lock lock(mu_);
  return version_;
}

}  // namespace quorrin::tools
