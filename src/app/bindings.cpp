/*
 * Resolves a page call by name in the operation table and runs the row's handler with the App and
 * the raw argument JSON. Argument checking is left to the handler.
 */
#include "app/bindings.hpp"

#include <fmt/format.h>

#include "app/operations.hpp"

namespace quorrin::app {

CallResult Call(App& app, const std::string& name, const Json& args) {
  const Operation* op = FindOperation(name);
  if (!op) return CallResult{Json(), fmt::format("unknown operation {}", name)};
  return op->handler(app, args);
}

Dispatcher MakeDispatcher(App& app) {
  // The App is captured by reference, so it must outlive every copy of the dispatcher.
  return [&app](const std::string& op, const Json& args) { return Call(app, op, args); };
}

bool IsOperation(const std::string& op) { return FindOperation(op) != nullptr; }

std::optional<size_t> OperationArity(const std::string& op) {
  const Operation* row = FindOperation(op);
  if (!row) return std::nullopt;
  // The arity is the length of the row's parameter list.
  return row->params.size();
}

}  // namespace quorrin::app
