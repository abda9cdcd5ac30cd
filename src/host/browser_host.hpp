// The browser host: the page and the operation table served over HTTP on
// 127.0.0.1, for machines without a display, for work over an SSH tunnel,
// and as the harness of the end-to-end tests.
//
//   GET  /?token=T        sets the access cookie and redirects to /
//   GET  /, /assets/...   the embedded page (gzip when accepted)
//   POST /api/call/<Op>   body: JSON array of positional arguments;
//                         200 {"result": ...} or 200 {"error": "text"};
//                         404 for an unknown operation, 400 for a body that
//                         is not a JSON array
//   GET  /api/events      text/event-stream: "agent:stream" events with an
//                         id each; Last-Event-ID replays what was missed
//                         (the newest 1,000 events are kept)
//
// Access: every request needs the cookie or "Authorization: Bearer T";
// the Host header must name this server (127.0.0.1:PORT or
// localhost:PORT) so a rebound DNS name cannot reach it, and a POST that
// carries an Origin must come from this server. No CORS headers are sent.
//
// Threads: one listener thread and a pool of `threads` workers; every
// request runs on a worker for its whole length, so a streamed turn holds
// one worker for minutes and every open event stream holds one for its
// life. No read or write time-out of the server cuts a long call. Emit
// appends to the event log and returns at once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/bindings.hpp"
#include "app/host.hpp"
#include "util/error.hpp"

namespace quorrin::host {

struct ServeOptions {
  int port = 0;            // 0: any free port
  std::string token;       // empty: a fresh random token
  int threads = 48;        // long calls and open event streams together
  size_t replay = 1000;    // events kept for tabs that reconnect
  // Which operation names exist (others answer 404).
  std::function<bool(const std::string&)> is_operation = app::IsOperation;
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

  // Ends every event stream, cancels the application context (ending
  // running calls), stops listening and waits for the workers. Idempotent.
  void Stop();

  struct Impl;

 private:
  explicit BrowserServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorrin::host
