// The browser host's connections: our own accept loop in front of
// cpp-httplib's request handling.
//
// cpp-httplib (0.11) gives every accepted socket to a pool worker for its
// whole life: an idle keep-alive socket, a client sending its header a
// byte at a time and every open event stream each hold a worker, its
// task queue has no bound, and nothing caps connections or bounds the
// time a header may take. So one loop thread here owns every connection
// while it waits: idle keep-alive sockets close after `idle_timeout`, a
// header must be complete `head_timeout` after its first byte, and past
// `max_connections` the oldest waiting connection is closed first (a new
// one is refused only when every connection is busy). Only a complete
// request head goes to a worker, which runs the server's own
// process_request over the socket (its routes, pre-routing gate and
// handlers) and hands the connection back for the next request.
//
// Event streams never reach a worker: a head for which `is_stream` says
// yes gets a writer thread of its own (`serve_stream`), with at most
// `max_streams` of them (the oldest is told to end first). A writer whose
// listener stops reading for `stall_timeout` is dropped. The response's
// head goes out with the first write, so whatever `serve_stream` does
// before it (taking its place in an event log) happens before the client
// can see the stream open.
//
// Threads: Start and Stop from one owner thread; `is_stream` runs on the
// loop thread and must be quick; `serve_stream` on the stream's thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace httplib {
class Stream;
}

namespace quorrin::host {

// A request's first line and headers as the loop read them.
struct RequestHead {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (case-insensitive), or "".
  std::string header(std::string_view name) const;
  std::vector<std::string_view> all(std::string_view name) const;
  bool has(std::string_view name) const;
};

// Parses "METHOD TARGET VERSION\r\n" and header lines up to the blank
// line; nullopt when malformed.
std::optional<RequestHead> ParseRequestHead(std::string_view head);

// One open event stream, as its writer thread sees it.
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  // Sends `data` as one chunk of the chunked body; false once the listener
  // is gone, stalled past the stall timeout, or the front is stopping.
  virtual bool Write(std::string_view data) = 0;
  // True when the writer should end: the front stops, or the stream was
  // dropped to make room for a newer one. The writer may send a last
  // frame before returning.
  virtual bool Ending() const = 0;
};

struct FrontOptions {
  int port = 0;  // 0: any free port on 127.0.0.1
  size_t workers = 48;
  size_t max_connections = 256;
  size_t max_streams = 64;
  size_t max_head_bytes = 16384;
  std::chrono::milliseconds idle_timeout{5000};
  std::chrono::milliseconds head_timeout{5000};
  // A request's body: each read must progress within `read_timeout`, the
  // whole body within `body_timeout`.
  std::chrono::milliseconds read_timeout{10000};
  std::chrono::milliseconds body_timeout{60000};
  std::chrono::milliseconds write_timeout{60000};
  std::chrono::milliseconds stall_timeout{10000};
  // Called by a worker after a request whose body was at least this big.
  size_t large_body = 8u << 20;
  std::function<void()> after_large_body;
  // Header lines ("Name: value\r\n" each) added to an event stream's
  // reply, after its content type and framing.
  std::string stream_headers;
};

class HttpFront {
 public:
  // Answers one request read from `strm` (cpp-httplib's
  // Server::process_request); sets `close` when the connection must end.
  using Process = std::function<bool(httplib::Stream& strm, bool& close)>;
  using IsStream = std::function<bool(const RequestHead&)>;
  using ServeStream = std::function<void(const RequestHead&, StreamWriter&)>;

  // Binds 127.0.0.1:port and starts the loop. Everything the functions
  // use must outlive the front.
  static Result<std::unique_ptr<HttpFront>> Start(FrontOptions opts, Process process, IsStream is_stream,
                                                  ServeStream serve_stream);
  ~HttpFront();  // Stop()
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  int port() const;
  // Stops accepting, closes every connection (busy ones are shut down so
  // their workers return), and joins the loop, the workers and the stream
  // writers. The owner makes running calls and writers return (cancels
  // them, closes their event source) before or while this waits.
  void Stop();

  struct Impl;

 private:
  explicit HttpFront(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorrin::host
