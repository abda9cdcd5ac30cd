// The page's entry: every operation of the table (operations.hpp), by
// name, taking its positional arguments as one JSON array and answering
// with the JSON result or the text of a rejection. Hosts call nothing else.
//
// Argument counts and types are checked before the operation runs; a
// mismatch is a rejection naming the operation and the argument. A null
// argument stands for the type's zero value (empty string, 0, false, empty
// list), as a page passing `undefined` expects.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "util/json.hpp"

namespace quorrin::app {

class App;

struct CallResult {
  Json value;                            // the result when not rejected
  std::optional<std::string> rejection;  // the error text of a rejected call

  bool ok() const { return !rejection.has_value(); }
};

// Runs one operation. Unknown names and malformed arguments are rejected.
CallResult Call(App& app, const std::string& name, const Json& args);

// What a host calls for every page call: one operation by name with its
// positional arguments. A host is tested against a fake dispatcher; the
// program hands it MakeDispatcher(app). May be called from any thread.
using Dispatcher = std::function<CallResult(const std::string& op, const Json& args)>;
Dispatcher MakeDispatcher(App& app);

// True when `op` names an operation of the table (hosts answer 404 otherwise).
bool IsOperation(const std::string& op);
// How many positional arguments `op` takes; nullopt for an unknown name.
std::optional<size_t> OperationArity(const std::string& op);

}  // namespace quorrin::app
