// The MCP client: JSON-RPC 2.0 with one server over a transport, the
// initialization handshake, the tool list (paginated, cached until the
// server says it changed) and tool calls rendered as text.
//
// One reader thread per client delivers responses by id into one-slot
// waits registered before the request is written; any number of callers
// may use a client at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "mcp/jsonrpc.hpp"
#include "mcp/stdio.hpp"
#include "mcp/transport.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace quorrin::mcp {

inline constexpr const char* kProtocolVersion = "2025-06-18";
inline constexpr size_t kMaxResultBytes = 49152;

// "mcp: server closed the connection"
extern const Error ErrServerClosed;

// One tool as the server lists it. Empty strings and null schemas are
// omitted when serialised.
struct ToolDef {
  std::string name;
  std::string title;
  std::string description;
  Json inputSchema;
  Json outputSchema;
};
void to_json(Json& j, const ToolDef& t);

// The initialize result, read from the top level of the result object.
struct ServerInfo {
  std::string name;
  std::string protocolVersion;
  std::string title;
  std::string version;
  std::string instructions;
  Json capabilities;
};

class Client {
 public:
  struct State;
  explicit Client(std::shared_ptr<State> state);
  // Closes the connection (the server process is released).
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const std::string& Name() const;
  const ServerConfig& Config() const;

  // The server's tools: the cached list, or all pages fetched afresh.
  Result<std::vector<ToolDef>> Tools(const ContextPtr& ctx);
  // Calls a tool; `arguments` is any JSON value, or none. The result is
  // rendered as text of at most 48 KiB plus a notice.
  Result<std::string> CallTool(const ContextPtr& ctx, const std::string& name, const std::optional<Json>& arguments);
  Status Ping(const ContextPtr& ctx);
  // Ends the connection and releases the server process, also when the
  // server already ended. Idempotent.
  Status Close();
  // The same, giving the server at most `grace` to end by itself.
  Status CloseWithin(std::chrono::milliseconds grace);
  // Runs on the reader thread when the server announces a changed tool
  // list; it must not wait for an answer from the same server.
  void OnToolsChanged(std::function<void()> callback);

  // Whether the server announced tools.listChanged.
  bool ListChanged() const;
  bool Closed() const;
  // Why the connection ended, as a call would report it, followed by the
  // server's last standard error when it wrote any.
  std::string ClosedReason() const;
  // The server's standard error so far (stdio servers).
  std::string Stderr() const;

  // Builds a client over an already started transport and runs the
  // handshake (tests use this with their own transports).
  static Result<std::shared_ptr<Client>> ConnectTransport(const ContextPtr& ctx, const ServerConfig& cfg,
                                                          std::unique_ptr<Transport> tr);

 private:
  // Shared with the reader thread, so a client released from inside its
  // own tool-change callback is not freed under the reader's feet.
  std::shared_ptr<State> s_;
};

// Starts the server and completes the handshake; `ctx` bounds the
// handshake only.
Result<std::shared_ptr<Client>> Connect(const ContextPtr& ctx, const ServerConfig& cfg);

// One content block of a tool result.
struct ContentItem {
  std::string type;
  std::string text;
  std::string data;
  std::string mimeType;
  std::string uri;
  Json resource;
};
// Decodes a tools/call result: content, structuredContent, isError.
struct CallResult {
  std::vector<ContentItem> content;
  Json structuredContent;
  bool isError = false;
};
Result<CallResult> DecodeCallResult(const Json& result);
// A tool result as text for the model, bounded by boundResult.
std::string renderContent(const std::vector<ContentItem>& content, const Json& structuredContent);
// Cuts a text longer than 48 KiB at a character boundary, with a notice.
std::string boundResult(const std::string& text);

}  // namespace quorrin::mcp
