// The operation table: one row per operation the page may call, with its
// parameters, its result and its handler. The dispatcher (bindings.hpp),
// the list of names and the machine-readable description
// (description.hpp) are all read from these rows.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/bindings.hpp"
#include "util/json.hpp"

namespace quorrin::app {

class App;

struct OperationParam {
  std::string name;   // lowerCamelCase, as the description names it
  std::string label;  // how a rejection names it ("context tokens")
  std::string type;   // in the description's type grammar
};

struct Operation {
  std::string name;
  std::vector<OperationParam> params;
  std::string result;      // a type of the grammar, or "void"
  bool withError = false;  // the call rejects with the error's text
  // Checks the argument count and types, runs the operation.
  std::function<CallResult(App& app, const Json& args)> handler;
};

// Every row, sorted by name.
const std::vector<Operation>& Operations();
// The row named `name`, or null.
const Operation* FindOperation(const std::string& name);
std::vector<std::string> OperationNames();

}  // namespace quorrin::app
