// JSON-RPC 2.0 framing for MCP: one compact JSON message per line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/error.hpp"
#include "util/json.hpp"

namespace quorrin::mcp {

// The error member of a response.
struct RpcError {
  int64_t code = 0;
  std::string message;
  Json data;  // null when absent
};

// "mcp: <message> (code <n>)" or "mcp: <message> (code <n>, data <raw>)".
std::string RpcErrorText(const RpcError* e);
Error ToError(const RpcError& e);

// Anything read from the server.
struct Incoming {
  std::string jsonrpc;
  std::optional<int64_t> id;
  std::string method;
  Json params;  // null when absent
  Json result;  // null when absent
  std::optional<RpcError> error;
};

// What the read side hands to a waiting call.
struct Response {
  std::string jsonrpc;
  int64_t id = 0;
  Json result;
  std::optional<RpcError> error;
};

// Decodes one message; an error for anything that is not a well-typed
// JSON-RPC object (a string id included).
Result<Incoming> DecodeIncoming(std::string_view line);

// A request (with id) or notification (without), compact, with object keys
// of the params in sorted order, followed by one line feed.
Result<std::string> encode(std::optional<int64_t> id, const std::string& method, const std::optional<Json>& params);

// A copy of `j` whose objects have their keys in ascending byte order.
Json SortKeys(const Json& j);

}  // namespace quorrin::mcp
