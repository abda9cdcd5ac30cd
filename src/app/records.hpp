// The records the page sends and receives, and the result shape of the
// operations that return a value together with an error.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace quorrin::app {

// A value that is returned whether or not the operation failed, so the
// page can always redraw from it.
template <typename T>
struct WithError {
  T value;
  std::optional<Error> error;
};

struct PromptFile {
  std::string name;
  std::string content;
};
QUORRIN_RECORD(PromptFile, name, content)

struct HistoryTurn {
  std::string role;
  std::string content;
};
QUORRIN_RECORD(HistoryTurn, role, content)

struct ToolInfo {
  std::string name;
  std::string description;
  std::string provider;
};
QUORRIN_RECORD(ToolInfo, name, description, provider)

struct MCPServerStatus {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::string state;  // "disabled", "connected", "failed", "connecting"
  int toolCount = 0;
  std::string error;
};
QUORRIN_RECORD(MCPServerStatus, name, command, args, state, toolCount, error)

}  // namespace quorrin::app
