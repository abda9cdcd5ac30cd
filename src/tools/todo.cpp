// Skeleton until the todo list lands.
#include "tools/todo.hpp"

#include <mutex>

namespace quorrin::tools {

std::vector<TodoItem> TodoStore::Snapshot() const {
  std::shared_lock lock(mu_);
  return items_;
}

}  // namespace quorrin::tools
