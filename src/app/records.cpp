/*
 * Builds hand-made JSON forms of the tool and MCP server records, writing every field under its
 * record name, including an empty error.
 */
#include "app/records.hpp"

namespace quorrin::app {

Json ToolInfoToJson(const ToolInfo& t) {
  return Json{{"name", t.name}, {"description", t.description}, {"provider", t.provider}};
}

Json MCPServerStatusToJson(const MCPServerStatus& s) {
  Json j = Json::object();
  j["name"] = s.name;
  j["command"] = s.command;
  j["args"] = s.args;
  j["state"] = s.state;
  j["toolCount"] = s.toolCount;
  j["error"] = s.error;
  return j;
}

}  // namespace quorrin::app
