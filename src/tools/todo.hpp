// The todo list kept by todo_write. (Skeleton: the todo work fills it in.)
#pragma once

#include <shared_mutex>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "util/json.hpp"

namespace quorrin::tools {

struct TodoItem {
  std::string content;
  std::string status;
};

class TodoStore {
 public:
  std::vector<TodoItem> Snapshot() const;

 private:
  mutable std::shared_mutex mu_;
  std::vector<TodoItem> items_;
};

}  // namespace quorrin::tools
