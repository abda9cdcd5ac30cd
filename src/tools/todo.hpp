// The todo list kept by todo_write and shown to the user as the plan's
// progress. Thread-safe: the turn writes while the UI reads.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <vector>

#include "util/error.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace quorrin::tools {

struct TodoItem {
  std::string content;
  std::string status;  // "pending", "in_progress" or "completed"

  bool operator==(const TodoItem&) const = default;
};

QUORRIN_RECORD(TodoItem, content, status)
// The model's lenient form: a member of another type reads as "".
void from_json(const Json& j, TodoItem& item);

class TodoStore {
 public:
  // Validates the items in order and replaces the list only when all pass;
  // contents are stored trimmed. An empty list clears the store.
  Status Replace(const std::vector<TodoItem>& items);
  std::vector<TodoItem> Snapshot() const;
  // (pending, in progress, completed); any status other than the last two
  // counts as pending.
  std::tuple<int, int, int> Counts() const;
  // Counts the replacements so far: an observer sees that the list was
  // written without knowing which tool wrote it.
  uint64_t Version() const;

 private:
  mutable std::shared_mutex mu_;
  std::vector<TodoItem> items_;
  uint64_t version_ = 0;
};

}  // namespace quorrin::tools
