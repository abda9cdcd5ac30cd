// The byte stream between an MCP client and its server.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "util/context.hpp"
#include "util/error.hpp"

namespace quorrin::mcp {

class Transport {
 public:
  virtual ~Transport() = default;
  // Writes one complete frame.
  virtual Status Send(const ContextPtr& ctx, std::string_view frame) = 0;
  // Blocks, calling `handler` once per received message, until the stream
  // ends: nothing at a normal end, otherwise the read error.
  virtual Status Receive(const std::function<void(std::string)>& handler) = 0;
  // Ends the stream and releases the peer. Idempotent.
  virtual Status Close() = 0;
  // The same, giving the peer at most `grace` to end by itself (used on
  // the way out of the program, where every server is closed at once).
  virtual Status CloseWithin(std::chrono::milliseconds grace) {
    (void)grace;
    return Close();
  }
  // What the peer wrote to its error stream, if it has one.
  virtual std::string Stderr() const { return ""; }
};

}  // namespace quorrin::mcp
