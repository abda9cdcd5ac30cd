// The browser host's HTTP/1.1 server: one accept loop, a pool of workers
// for complete requests, a thread per event stream.
//
// A worker held for a socket's whole life would be held by an idle
// keep-alive socket, a client sending its header a byte at a time and
// every open event stream. So one loop thread here owns every connection
// while it waits: idle keep-alive sockets close after `idle_timeout`, a
// header must be complete `head_timeout` after its first byte, and past
// `max_connections` the oldest waiting connection is closed first (a new
// one is refused only when every connection is busy). Only a complete
// request head goes to a worker, which reads the body as the handler asks
// for it, writes the handler's reply and hands the connection back for
// the next request. Workers start as requests need them, up to `workers`:
// a server that answers one call at a time runs one.
//
// Linking no HTTP library here is deliberate: the program's every start
// (the command line's included) would load it and the TLS library it
// brings.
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
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace quorrin::host {

// A request's first line and headers as the loop read them.
struct RequestHead {
  std::string method;
  std::string target;  // path and query as sent
  std::string version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (case-insensitive), or "".
  std::string header(std::string_view name) const;
  std::vector<std::string_view> all(std::string_view name) const;
  bool has(std::string_view name) const;
};

// Parses "METHOD TARGET VERSION\r\n" and header lines up to the blank
// line; nullopt when malformed.
std::optional<RequestHead> ParseRequestHead(std::string_view head);

// A request as its handler sees it.
struct Request {
  RequestHead head;
  std::string path;  // the target's path, percent-decoded
  std::vector<std::pair<std::string, std::string>> params;  // the query's, decoded

  bool has_param(std::string_view name) const;
  std::string param(std::string_view name) const;  // the first of that name, or ""
};

// Splits a request target into its decoded path and query parameters;
// nullopt when it is not an absolute path or its escapes are malformed.
std::optional<Request> ParseTarget(RequestHead head);

// A request's body, read as the handler asks for it: by Content-Length or
// chunked. Nothing of it is read (and no "100 Continue" sent) until the
// first Read, so a refused request costs no body.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Gives the body to `sink` a piece at a time; `sink` returns false to
  // stop. False when the body could not be read whole (malformed
  // framing, the peer gone or too slow) or `sink` stopped.
  virtual bool Read(const std::function<bool(std::string_view)>& sink) = 0;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type;
  std::string body;
  // A body that outlives the reply (the embedded page), sent instead of
  // `body` when set, without a copy.
  std::optional<std::string_view> static_body;

  void set_header(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
  void text(int code, std::string_view text);  // a plain-text reply, with a newline added
};

// The status line, headers and framing of `res`, `extra_headers` (whole
// lines) among them; `keep_alive` picks the Connection header.
std::string ResponseHead(const Response& res, bool keep_alive, std::string_view extra_headers);

// A chunked request body, decoded as its bytes arrive.
class ChunkDecoder {
 public:
  enum class Step { More, Done, Malformed, Stopped };
  // Decodes from `in` up to the body's end, giving its bytes to `sink`
  // (false stops); `used` tells how much of `in` was consumed.
  Step Feed(std::string_view in, size_t& used, const std::function<bool(std::string_view)>& sink);

 private:
  enum class State { Size, Data, DataEnd, Trailer, Done };
  bool line(std::string_view in, size_t& used, std::string_view& out);
  State state_ = State::Size;
  std::string line_;
  uint64_t left_ = 0;
};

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
  // Header lines ("Name: value\r\n" each) added to every reply, and to
  // an event stream's after its content type and framing.
  std::string common_headers;
  std::string stream_headers;
};

class HttpFront {
 public:
  // Answers one request; runs on a worker.
  using Handle = std::function<void(const Request& req, BodyReader& body, Response& res)>;
  using IsStream = std::function<bool(const RequestHead&)>;
  using ServeStream = std::function<void(const RequestHead&, StreamWriter&)>;

  // Binds 127.0.0.1:port and starts the loop. Everything the functions
  // use must outlive the front.
  static Result<std::unique_ptr<HttpFront>> Start(FrontOptions opts, Handle handle, IsStream is_stream,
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
