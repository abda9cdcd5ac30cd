// An in-process fake of an OpenAI-compatible chat-completions server for
// tests: cpp-httplib on 127.0.0.1 with an ephemeral port.
//
// Replies are scripted with FakeReply: streamed SSE replies built chunk by
// chunk (text, reasoning, native tool calls, usage), pauses between pieces,
// slow and broken streams, and HTTP errors with JSON or HTML bodies. Replies
// are served in the order they were queued; a handler hook may decide
// instead. Every request is recorded (method, path, headers, body, parsed
// JSON body). All members are thread-safe.
//
//   FakeChatServer server;
//   server.enqueue(FakeReply::text("Hello, world", 3));   // three deltas
//   server.enqueue(FakeReply::stream()
//                      .reasoning("thinking")
//                      .tool_call("call_1", "read", R"({"path":"a.txt"})", 2)
//                      .finish("tool_calls")
//                      .usage(100, 20, 120, 64));
//   server.enqueue(FakeReply::json_error(503, "overloaded"));
//   auto client = llm::NewClient(server.base_url(), "key", "m", 0);
//   ...
//   EXPECT_EQ(server.requests()[0].json["model"], "m");
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace httplib {
struct Request;
}  // namespace httplib

namespace quorrin::test {

using Millis = std::chrono::milliseconds;

// One piece of a reply body, written after `delay` as its own HTTP chunk.
struct ReplyPiece {
  Millis delay{0};
  std::string bytes;
  bool hang = false;  // stall here until the server stops
};

class FakeReply {
 public:
  // ---- Whole replies -----------------------------------------------------
  // A 200 text/event-stream reply to be filled with the builder calls below.
  // Unless without_done() or break_stream() is used, "data: [DONE]" ends it.
  static FakeReply stream();
  // A complete streamed reply whose text arrives in `pieces` deltas (split on
  // UTF-8 boundaries), then a "stop" finish chunk and [DONE].
  static FakeReply text(std::string_view text, int pieces = 1);
  // A complete streamed reply carrying the given native tool calls (each in
  // `pieces` argument fragments), a "tool_calls" finish chunk and [DONE].
  struct Call {
    std::string id, name, arguments;
  };
  static FakeReply tool_calls(const std::vector<Call>& calls, int pieces = 1);
  // A non-streamed reply: status, body and content type as given.
  static FakeReply http(int status, std::string body, std::string content_type = "application/json");
  // An error in the OpenAI shape: {"error":{"message":..,"type":..,"code":..}}.
  static FakeReply json_error(int status, std::string_view message, std::string_view type = "server_error");
  // An HTML page, as proxies and firewalls serve; empty title: no <title>.
  static FakeReply html_error(int status, std::string_view title, std::string_view body_text = "Access denied");
  // A JSON value with status 200 (or the given status).
  static FakeReply json(const Json& body, int status = 200);

  // ---- Builder calls for streamed replies --------------------------------
  // One SSE event "data: <compact json>\n\n".
  FakeReply& chunk(const Json& chunk);
  // Content deltas: `text` split into `pieces` chunks.
  FakeReply& delta(std::string_view text, int pieces = 1);
  // "reasoning_content" deltas.
  FakeReply& reasoning(std::string_view text, int pieces = 1);
  // One native tool call: a first fragment with id and name, then the
  // argument text in `pieces` fragments. With repeat_id every fragment
  // carries the id (as some servers do). `index` is the "index" member.
  FakeReply& tool_call(std::string_view id, std::string_view name, std::string_view arguments,
                       int pieces = 1, bool repeat_id = false, int index = 0);
  // A chunk with an empty choice list and a usage object; cached < 0 leaves
  // out "prompt_tokens_details".
  FakeReply& usage(int64_t prompt, int64_t completion, int64_t total, int64_t cached = -1);
  // A chunk with an empty delta and the given finish reason.
  FakeReply& finish(std::string_view reason = "stop");
  // Raw bytes written as they are (comments, odd line endings, junk).
  FakeReply& raw(std::string bytes);
  // The next piece is written only after `d`.
  FakeReply& delay(Millis d);
  // Stall after the pieces so far until the server stops (a slow stream
  // that never ends; cancel the client to get out).
  FakeReply& hang();
  // End the body abruptly: the connection closes without the terminating
  // chunk, so the client sees a broken stream.
  FakeReply& break_stream();
  // Leave out the final "data: [DONE]".
  FakeReply& without_done();
  // Write the body in HTTP chunks of at most `n` bytes each (0: one chunk
  // per piece).
  FakeReply& split_every(std::size_t n);
  // Wait before sending the status line and headers.
  FakeReply& delay_headers(Millis d);
  FakeReply& header(std::string name, std::string value);

  // The pieces as they are sent: with the final [DONE] and any pause
  // requested after the last piece.
  std::vector<ReplyPiece> wire_pieces() const;
  // The whole body as it would be sent.
  std::string body() const;

  int status = 200;
  std::string content_type = "text/event-stream";
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<ReplyPiece> pieces;
  Millis header_delay{0};
  bool broken = false;
  bool add_done = true;
  std::size_t chunk_size = 0;
  bool chunked = true;  // false: one body sent with Content-Length

 private:
  Millis pending_delay_{0};
  void push(std::string bytes);
};

// What the server received.
struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;
  Json json;  // the parsed body, null when it is not JSON
  int remote_port = 0;  // the client's port: equal ports mean a reused connection

  // The first header of that name (case-insensitive), or "".
  std::string header(std::string_view name) const;
};

// Shuts down this process's sockets whose local port is `port`: a server's
// accepted connections, so that stopping it does not wait for an idle
// keep-alive connection to time out.
void ShutdownServerConnections(int port);

// The record of a request as a cpp-httplib server received it (without
// the headers the library adds for its own bookkeeping).
RecordedRequest RecordRequest(const httplib::Request& req);

class FakeChatServer {
 public:
  // Custom behaviour: called for every request (before the queue). Return a
  // reply, or nothing to fall through to the queue.
  using Handler = std::function<std::optional<FakeReply>(const RecordedRequest&)>;

  // Starts listening at once on 127.0.0.1 with an ephemeral port.
  FakeChatServer();
  ~FakeChatServer();  // stops the server, ending stalled replies
  FakeChatServer(const FakeChatServer&) = delete;
  FakeChatServer& operator=(const FakeChatServer&) = delete;

  // "http://127.0.0.1:<port>/v1": what a user would configure as base URL.
  std::string base_url() const;
  // "http://127.0.0.1:<port>"
  std::string origin() const;
  int port() const;

  // Replies served in order, one per request.
  void enqueue(FakeReply reply);
  void enqueue(std::vector<FakeReply> replies);
  // Served when the queue is empty and no handler answered (default: a 500
  // JSON error "fake server: no scripted reply").
  void set_default(FakeReply reply);
  void set_handler(Handler handler);
  std::size_t pending_replies() const;
  // Drops the replies still queued.
  void clear_replies();

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  RecordedRequest last_request() const;  // empty record when none
  // Waits until at least n requests arrived; false on time-out.
  bool wait_for_requests(std::size_t n, Millis timeout = Millis(5000)) const;
  void clear_requests();

  // Stops the server; stalled and delayed replies end at once. Idempotent.
  void stop();

  struct State;  // implementation detail

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Splits `text` into `pieces` parts of about equal size, never inside a
// UTF-8 sequence (fewer parts when the text is short).
std::vector<std::string> split_text(std::string_view text, int pieces);

}  // namespace quorrin::test
