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
  // A row whose backend is not connected yet: it checks its arguments and
  // then rejects, or returns the result's zero value.
  bool placeholder = false;
  // Checks the argument count and types, runs the operation.
  std::function<CallResult(App& app, const Json& args)> handler;
};

// Every row, sorted by name.
const std::vector<Operation>& Operations();
// The row named `name`, or null.
const Operation* FindOperation(const std::string& name);
std::vector<std::string> OperationNames();

// The rejection of every placeholder operation that can fail.
inline constexpr const char* kAccountNotConnected = "账号服务尚未接入";

}  // namespace quorrin::app
