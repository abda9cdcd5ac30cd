// The HTTP transport under the chat client: one exchange at a time per call,
// any number of calls at once from different threads. The libcurl transport
// lives in transport_curl.cpp; tests and other transports implement the same
// interface.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/context.hpp"
#include "util/error.hpp"

namespace quorrin::llm {

struct HttpRequest {
  std::string method = "POST";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Receives the response as it arrives, on the thread that called Do.
struct ResponseSink {
  // Once, before the first body byte (or at the end for an empty body), with
  // the final status code and its status text, e.g. 429 and
  // "429 Too Many Requests".
  std::function<void(int status, const std::string& status_text)> on_head;
  // Body bytes in arrival order; returning false aborts the exchange.
  std::function<bool(std::string_view bytes)> on_body;
  // Set (from on_body) once the reader has all it needs: if the server has
  // not ended the response by then, the exchange is ended without error.
  std::optional<std::chrono::steady_clock::time_point> complete_by;
};

class Transport {
 public:
  virtual ~Transport() = default;

  // Runs one exchange to its end. Returns an error when no complete response
  // arrived: a network failure, a broken body, an abort by the sink, or the
  // context's own error when it was cancelled (which aborts the exchange at
  // once). An HTTP error status is no failure here: it reaches on_head.
  virtual Status Do(const ContextPtr& ctx, const HttpRequest& req, ResponseSink& sink) = 0;

  // The proxy this transport would use for `url`, or none.
  virtual std::optional<std::string> ProxyFor(const std::string& url) const = 0;
};

struct TransportOptions {
  long connect_timeout_ms = 30000;
  long keepalive_s = 30;
  long max_idle_age_s = 90;
  long max_idle_connections = 100;
};

// The libcurl transport: HTTP/2 over TLS when the server offers it, no proxy
// from the environment, no overall time-out, connections kept for reuse.
std::shared_ptr<Transport> NewCurlTransport(const TransportOptions& opts = {});

}  // namespace quorrin::llm
