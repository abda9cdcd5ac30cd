/*
 * Builds scripted replies for a fake chat-completions server and serves them from a local
 * cpp-httplib server. FakeReply collects body pieces: builder calls turn JSON chunks into "data:
 * ...\n\n" events, and each piece carries any pause requested before it. wire_pieces then adds the
 * closing [DONE] event or a trailing pause. FakeChatServer::State holds the reply queue, fallback,
 * handler and recorded requests under one mutex. Its condition variable wakes both request waiters
 * and the sleeps that stop() must cut short. Each request is recorded first, then answered by the
 * handler, else the queue front, else the fallback.
 */
#include "support/fake_chat_server.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "util/strings.hpp"

namespace quorrin::test {

namespace {

// The id, timestamp and model are fixed values, so the same script always produces the same bytes.
Json chunkEnvelope(Json choices) {
  Json j = Json::object();
  j["id"] = "chatcmpl-fake";
  j["object"] = "chat.completion.chunk";
  j["created"] = 1700000000;
  j["model"] = "fake-model";
  j["choices"] = std::move(choices);
  return j;
}

// A single choice with a null finish_reason, which is the shape of every chunk before the final
// one.
Json deltaChunk(Json delta, int index = 0) {
  Json choice = Json::object();
  choice["index"] = index;
  choice["delta"] = std::move(delta);
  choice["finish_reason"] = nullptr;
  return chunkEnvelope(Json::array({std::move(choice)}));
}

// Matches UTF-8 continuation bytes (10xxxxxx), which must never begin a part.
bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// Each cut falls at size*i/n and is then moved forward past continuation bytes. A cut at or before
// the previous one is skipped, so short text gives fewer parts. For example, "hello" in 3 gives
// cuts 1, 3 and 5, producing "h", "el", "lo". "ab" in 4 gives cuts 0 (skipped), 1, 1 (skipped) and
// 2, producing only "a" and "b".
std::vector<std::string> split_text(std::string_view text, int pieces) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  // A count below 1 yields the whole text as one part.
  if (pieces < 1) pieces = 1;
  std::size_t n = static_cast<std::size_t>(pieces);
  std::size_t start = 0;
  for (std::size_t i = 1; i <= n && start < text.size(); ++i) {
    // The last cut is pinned to the end so no tail is lost to integer division.
    std::size_t end = i == n ? text.size() : text.size() * i / n;
    while (end < text.size() && isContinuation(static_cast<unsigned char>(text[end]))) ++end;
    if (end <= start) continue;
    out.emplace_back(text.substr(start, end - start));
    start = end;
  }
  if (start < text.size()) out.emplace_back(text.substr(start));
  return out;
}

// ---- FakeReply ---------------------------------------------------------

FakeReply FakeReply::stream() { return FakeReply(); }

// add_done stays true, so wire_pieces appends [DONE] after the "stop" chunk.
FakeReply FakeReply::text(std::string_view text, int pieces) {
  FakeReply r = stream();
  r.delta(text, pieces).finish("stop");
  return r;
}

FakeReply FakeReply::tool_calls(const std::vector<Call>& calls, int pieces) {
  FakeReply r = stream();
  int index = 0;
  // Each call's index is its position in `calls`, which is how a client tells interleaved calls
  // apart.
  for (const auto& c : calls) r.tool_call(c.id, c.name, c.arguments, pieces, false, index++);
  r.finish("tool_calls");
  return r;
}

FakeReply FakeReply::http(int status, std::string body, std::string content_type) {
  FakeReply r;
  r.status = status;
  r.content_type = std::move(content_type);
  // No [DONE] and no chunking: serve sends the single piece with set_content rather than a chunk
  // provider.
  r.add_done = false;
  r.chunked = false;
  r.pieces.push_back(ReplyPiece{Millis(0), std::move(body), false});
  return r;
}

FakeReply FakeReply::json_error(int status, std::string_view message, std::string_view type) {
  Json err = Json::object();
  err["message"] = message;
  err["type"] = type;
  err["param"] = nullptr;
  err["code"] = nullptr;
  // param and code are present but null, and the object is nested under "error".
  return http(status, dump_json(Json{{"error", err}}));
}

FakeReply FakeReply::html_error(int status, std::string_view title, std::string_view body_text) {
  std::string page = "<!DOCTYPE html>\n<html>\n<head>\n";
  if (!title.empty()) page += "<title>" + std::string(title) + "</title>\n";
  page += "</head>\n<body>\n<h1>" + std::string(body_text) + "</h1>\n</body>\n</html>\n";
  return http(status, std::move(page), "text/html; charset=utf-8");
}

FakeReply FakeReply::json(const Json& body, int status) { return http(status, dump_json(body)); }

// The delay accumulated by delay() since the last piece goes to this piece and is then reset, so a
// pause applies to exactly the next piece.
void FakeReply::push(std::string bytes) {
  pieces.push_back(ReplyPiece{pending_delay_, std::move(bytes), false});
  pending_delay_ = Millis(0);
}

FakeReply& FakeReply::chunk(const Json& c) {
  push("data: " + dump_json(c) + "\n\n");
  return *this;
}

FakeReply& FakeReply::delta(std::string_view text, int pieces_n) {
  // Empty text produces no chunk at all, because split_text returns nothing.
  for (auto& part : split_text(text, pieces_n)) chunk(deltaChunk(Json{{"content", part}}));
  return *this;
}

FakeReply& FakeReply::reasoning(std::string_view text, int pieces_n) {
  for (auto& part : split_text(text, pieces_n)) chunk(deltaChunk(Json{{"reasoning_content", part}}));
  return *this;
}

FakeReply& FakeReply::tool_call(std::string_view id, std::string_view name, std::string_view arguments,
                                int pieces_n, bool repeat_id, int index) {
  Json first = Json::object();
  first["index"] = index;
  first["id"] = id;
  first["type"] = "function";
  // With pieces_n <= 0 the full arguments travel in this first fragment and nothing follows.
  // Otherwise the first fragment has empty arguments and the text comes in the fragments below.
  // Empty arguments then give only this fragment.
  first["function"] = Json{{"name", name}, {"arguments", pieces_n <= 0 ? arguments : std::string_view()}};
  chunk(deltaChunk(Json{{"tool_calls", Json::array({first})}}));
  if (pieces_n <= 0) return *this;
  for (auto& part : split_text(arguments, pieces_n)) {
    Json frag = Json::object();
    frag["index"] = index;
    // repeat_id copies id and type into every argument fragment, not just the first.
    if (repeat_id) {
      frag["id"] = id;
      frag["type"] = "function";
    }
    frag["function"] = Json{{"arguments", part}};
    chunk(deltaChunk(Json{{"tool_calls", Json::array({frag})}}));
  }
  return *this;
}

FakeReply& FakeReply::usage(int64_t prompt, int64_t completion, int64_t total, int64_t cached) {
  Json u = Json::object();
  u["prompt_tokens"] = prompt;
  u["completion_tokens"] = completion;
  u["total_tokens"] = total;
  // A negative cached count omits prompt_tokens_details entirely.
  if (cached >= 0) u["prompt_tokens_details"] = Json{{"cached_tokens", cached}};
  // Usage travels in a chunk with an empty choices array.
  Json c = chunkEnvelope(Json::array());
  c["usage"] = std::move(u);
  return chunk(c);
}

FakeReply& FakeReply::finish(std::string_view reason) {
  Json choice = Json::object();
  choice["index"] = 0;
  choice["delta"] = Json::object();
  choice["finish_reason"] = reason;
  return chunk(chunkEnvelope(Json::array({std::move(choice)})));
}

FakeReply& FakeReply::raw(std::string bytes) {
  push(std::move(bytes));
  return *this;
}

FakeReply& FakeReply::delay(Millis d) {
  // Delays add up: delay(10ms).delay(20ms) makes the next piece wait 30 ms.
  pending_delay_ += d;
  return *this;
}

FakeReply& FakeReply::hang() {
  // The piece has no bytes. serve blocks at it until the server stops and then aborts, so pieces
  // after it are never written.
  pieces.push_back(ReplyPiece{pending_delay_, std::string(), true});
  pending_delay_ = Millis(0);
  return *this;
}

FakeReply& FakeReply::break_stream() {
  // This both suppresses [DONE] in wire_pieces and makes the provider end without sink.done().
  broken = true;
  return *this;
}

FakeReply& FakeReply::without_done() {
  add_done = false;
  return *this;
}

FakeReply& FakeReply::split_every(std::size_t n) {
  chunk_size = n;
  return *this;
}

FakeReply& FakeReply::delay_headers(Millis d) {
  header_delay = d;
  return *this;
}

FakeReply& FakeReply::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// Works on a copy, leaving pieces intact. A chunked, unbroken reply with add_done gets [DONE],
// which carries any leftover delay. Otherwise a leftover delay becomes an empty piece, so the
// final pause still happens.
std::vector<ReplyPiece> FakeReply::wire_pieces() const {
  std::vector<ReplyPiece> out = pieces;
  if (add_done && !broken && chunked) {
    out.push_back(ReplyPiece{pending_delay_, "data: [DONE]\n\n", false});
  } else if (pending_delay_.count() > 0) {
    out.push_back(ReplyPiece{pending_delay_, std::string(), false});
  }
  return out;
}

// Concatenates the bytes only; delays and hang flags are ignored, and serve uses this for
// non-chunked replies.
std::string FakeReply::body() const {
  std::string out;
  for (const auto& p : wire_pieces()) out += p.bytes;
  return out;
}

// ---- RecordedRequest ---------------------------------------------------

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // Returns the first case-insensitive match, scanning in arrival order.
    if (iequals(k, name)) return v;
  }
  return {};
}

RecordedRequest RecordRequest(const httplib::Request& req) {
  RecordedRequest rec;
  rec.method = req.method;
  rec.path = req.path;
  for (const auto& [k, v] : req.headers) {
    // httplib adds these for its own bookkeeping.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    rec.headers.emplace_back(k, v);
  }
  rec.body = req.body;
  // When the body does not parse, json keeps its default-constructed value.
  if (auto j = parse_json(req.body)) rec.json = std::move(*j);
  rec.remote_port = req.remote_port;
  return rec;
}

// ---- FakeChatServer ----------------------------------------------------

struct FakeChatServer::State {
  httplib::Server svr;
  int port = 0;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::deque<FakeReply> queue;
  // Copied for every unanswered request, so it is never used up the way queued replies are.
  FakeReply fallback = FakeReply::json_error(500, "fake server: no scripted reply");
  Handler handler;
  std::vector<RecordedRequest> requests;
  // Set once by stop(); every wait in sleep and waitStopping ends when it becomes true.
  bool stopping = false;

  // Sleeps `d`; false when the server is stopping.
  bool sleep(Millis d) {
    std::unique_lock<std::mutex> lock(mu);
    // wait_for returns the predicate result, so true means stopping was seen and the pause did not
    // complete.
    return !cv.wait_for(lock, d, [this] { return stopping; });
  }
  void waitStopping() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [this] { return stopping; });
  }

  // The request is recorded before a reply is chosen, so waiters see it even if the reply stalls.
  // The handler is copied under the lock but called outside it, so it may call server methods that
  // take mu.
  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec = RecordRequest(req);

    Handler h;
    {
      std::lock_guard<std::mutex> lock(mu);
      requests.push_back(rec);
      h = handler;
    }
    // Wakes wait_for_requests.
    cv.notify_all();

    std::optional<FakeReply> reply;
    if (h) reply = h(rec);
    // The queue is consulted only when no handler is set or the handler returned nothing.
    if (!reply) {
      std::lock_guard<std::mutex> lock(mu);
      if (!queue.empty()) {
        reply = std::move(queue.front());
        queue.pop_front();
      } else {
        reply = fallback;
      }
    }
    // If stop() cuts the header pause short, a bare 503 goes out instead of the scripted reply.
    if (reply->header_delay.count() > 0 && !sleep(reply->header_delay)) {
      res.status = 503;
      return;
    }
    serve(std::move(*reply), res);
  }

  void serve(FakeReply reply, httplib::Response& res) {
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (!reply.chunked) {
      res.set_content(reply.body(), reply.content_type);
      return;
    }
    // Expanded once here so [DONE] and any trailing pause become real pieces. The reply moves into
    // a shared_ptr because the provider runs after serve returns.
    reply.pieces = reply.wire_pieces();
    auto r = std::make_shared<FakeReply>(std::move(reply));
    res.set_header("Cache-Control", "no-cache");
    // The offset is ignored: a single invocation writes the whole body, and returning false at any
    // point aborts the response.
    res.set_chunked_content_provider(r->content_type, [this, r](size_t, httplib::DataSink& sink) {
      for (const auto& p : r->pieces) {
        if (p.delay.count() > 0 && !sleep(p.delay)) return false;
        if (p.hang) {
          waitStopping();
          return false;
        }
        std::string_view rest = p.bytes;
        while (!rest.empty()) {
          // chunk_size 0 writes a piece whole. chunk_size 4 on 10 bytes writes 4, 4, then 2.
          std::size_t n = r->chunk_size == 0 ? rest.size() : std::min(r->chunk_size, rest.size());
          if (!sink.write(rest.data(), n)) return false;
          rest.remove_prefix(n);
        }
      }
      // Returning false makes the server drop the connection without the
      // terminating chunk: a broken stream.
      if (r->broken) return false;
      sink.done();
      return true;
    });
  }
};

FakeChatServer::FakeChatServer() : state_(std::make_shared<State>()) {
  auto* s = state_.get();
  // One catch-all route per method sends every request through State::handle.
  auto h = [s](const httplib::Request& req, httplib::Response& res) { s->handle(req, res); };
  s->svr.Get(".*", h);
  s->svr.Post(".*", h);
  s->svr.Put(".*", h);
  s->svr.Delete(".*", h);
  s->svr.set_tcp_nodelay(true);
  s->svr.set_keep_alive_max_count(100000);
  s->svr.set_keep_alive_timeout(2);
  // Stalled replies hold a worker each; leave room for many at once.
  s->svr.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // Port 0 or less means binding failed; the process aborts because no test can run without the
  // server.
  s->port = s->svr.bind_to_any_port("127.0.0.1");
  if (s->port <= 0) {
    std::fprintf(stderr, "fake chat server: cannot bind 127.0.0.1\n");
    std::abort();
  }
  thread_ = std::thread([s] { s->svr.listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so wait for it.
  while (!s->svr.is_running()) std::this_thread::sleep_for(Millis(1));
}

FakeChatServer::~FakeChatServer() { stop(); }

// stopping is set and broadcast first, so sleeping or hung providers return and their workers free
// up. On a second call the thread is no longer joinable, so only the flag and svr.stop() repeat.
void FakeChatServer::stop() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->stopping = true;
  }
  state_->cv.notify_all();
  state_->svr.stop();
  if (thread_.joinable()) {
    // Closing accepted connections by local port keeps join from waiting on idle keep-alive
    // sockets.
    ShutdownServerConnections(state_->port);
    thread_.join();
  }
}

std::string FakeChatServer::origin() const { return "http://127.0.0.1:" + std::to_string(state_->port); }
std::string FakeChatServer::base_url() const { return origin() + "/v1"; }
int FakeChatServer::port() const { return state_->port; }

void FakeChatServer::enqueue(FakeReply reply) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // handle takes from the front, so replies are served first in, first out.
  state_->queue.push_back(std::move(reply));
}

void FakeChatServer::enqueue(std::vector<FakeReply> replies) {
  std::lock_guard<std::mutex> lock(state_->mu);
  for (auto& r : replies) state_->queue.push_back(std::move(r));
}

void FakeChatServer::set_default(FakeReply reply) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->fallback = std::move(reply);
}

void FakeChatServer::set_handler(Handler handler) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->handler = std::move(handler);
}

std::size_t FakeChatServer::pending_replies() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->queue.size();
}

void FakeChatServer::clear_replies() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->queue.clear();
}

std::vector<RecordedRequest> FakeChatServer::requests() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->requests;
}

std::size_t FakeChatServer::request_count() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->requests.size();
}

RecordedRequest FakeChatServer::last_request() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->requests.empty() ? RecordedRequest{} : state_->requests.back();
}

bool FakeChatServer::wait_for_requests(std::size_t n, Millis timeout) const {
  std::unique_lock<std::mutex> lock(state_->mu);
  // The predicate is checked before waiting, so this returns true at once if n requests already
  // arrived. Otherwise it is woken by the notify in handle.
  return state_->cv.wait_for(lock, timeout, [&] { return state_->requests.size() >= n; });
}

void FakeChatServer::clear_requests() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->requests.clear();
}

}  // namespace quorrin::test
