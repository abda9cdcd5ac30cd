// The browser host: the page and the operation table served over HTTP on
// 127.0.0.1, for machines without a display, for work over an SSH tunnel,
// and as the harness of the end-to-end tests.
//
//   GET  /?token=T        sets the access cookie and redirects to /
//   GET  /, /assets/...   the embedded page (gzip when accepted)
//   POST /api/call/<Op>   body: JSON array of positional arguments;
//                         200 {"result": ...} or 200 {"error": "text"};
//                         404 for an unknown operation, 400 for a body that
//                         is not a JSON array, 413 for a body over
//                         `max_body` (refused from its Content-Length before
//                         it is read, or counted while a chunked one is). An
//                         array longer than the operation's parameter list
//                         is refused before its elements are parsed. Every
//                         reply names in X-Quorrin-Event-Id the last event
//                         emitted before it, so a page can wait on its event
//                         stream until that id has arrived (the reply itself
//                         never waits for the streams).
//   GET  /api/events      text/event-stream: "agent:stream" events with an
//                         id each; Last-Event-ID replays what was missed
//                         (the newest 1,000 events are kept)
//
// Access (host/access.hpp): every request needs the cookie or
// "Authorization: Bearer T"; the Host header must name this server
// (127.0.0.1:PORT or localhost:PORT) so a rebound DNS name cannot reach
// it, and a POST that carries an Origin must come from this server. No
// CORS headers are sent.
//
// Connections (host/http_front.hpp): one loop thread holds every waiting
// connection (idle keep-alive sockets close after a few seconds, a header
// must arrive within a few seconds, the oldest waiting connection gives
// way past the cap); a pool of `threads` workers runs the calls, a
// streamed turn holding one for its whole length; each event stream has
// a writer thread of its own, so tabs never take workers from calls and a
// stalled tab never holds up the others. No time-out cuts a long call.
// Emit appends to the event log and returns at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/bindings.hpp"
#include "app/host.hpp"
#include "util/error.hpp"

namespace quorrin::host {

struct ServeOptions {
  int port = 0;            // 0: any free port
  std::string token;       // empty: a fresh random token
  int threads = 48;        // calls running at once (event streams take none)
  size_t replay = 1000;    // events kept for tabs that reconnect
  // The largest request body: eight 8 MiB images as data URLs (about
  // 90 MB) with attached files and the history beside them.
  size_t max_body = 128u << 20;
  size_t max_connections = 256;
  size_t max_streams = 64;
  // Which operation names exist (others answer 404).
  std::function<bool(const std::string&)> is_operation = app::IsOperation;
  // How many arguments an operation takes, when known: a longer array is
  // refused before its elements are parsed.
  std::function<std::optional<size_t>(const std::string&)> arity = app::OperationArity;
};

class BrowserServer {
 public:
  // Binds 127.0.0.1:port and starts serving. Calls go to `dispatch`;
  // events emitted through host() go to every open event stream.
  static Result<std::unique_ptr<BrowserServer>> Start(app::Dispatcher dispatch, ServeOptions opts);
  ~BrowserServer();  // Stop()
  BrowserServer(const BrowserServer&) = delete;
  BrowserServer& operator=(const BrowserServer&) = delete;

  // The host to hand to App::startup. It outlives the server safely: after
  // Stop its events are dropped and its context is cancelled.
  std::shared_ptr<app::Host> host() const;

  int port() const;
  const std::string& token() const;
  // "http://127.0.0.1:PORT"
  std::string origin() const;
  // "http://127.0.0.1:PORT/?token=T": the address to open.
  std::string url() const;
  // How many event streams are open now (tabs or windows showing the page).
  int listeners() const;
  // How many event streams were ever opened: a stream that opened and
  // closed between two looks at listeners() still counts.
  uint64_t streams_opened() const;

  // Ends every event stream, cancels the application context (ending
  // running calls), stops listening and waits for the workers. Idempotent.
  void Stop();

  struct Impl;

 private:
  explicit BrowserServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorrin::host
