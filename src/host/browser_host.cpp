#include "host/browser_host.hpp"

#include <atomic>
#include <charconv>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "host/access.hpp"
#include "host/assets.hpp"
#include "host/desktop.hpp"
#include "host/event_log.hpp"
#include "host/http_front.hpp"
#include "host/token.hpp"
#include "platform/memory.hpp"
#include "util/json.hpp"
#include "util/strings.hpp"

namespace quorrin::host {

namespace {

using namespace std::chrono_literals;

constexpr auto kKeepAliveEvery = 15s;
// How often a stream's writer looks up from the log to see whether it
// must end (the server stops, or a newer stream took its place).
constexpr auto kStreamPoll = 500ms;
constexpr size_t kStreamBatch = 256;

// What the page's host operations do in a browser.
class BrowserHost final : public app::Host {
 public:
  BrowserHost(std::shared_ptr<EventLog> log, ContextPtr ctx) : log_(std::move(log)), ctx_(std::move(ctx)) {}

  void Emit(const std::string& event, const Json& value) override {
    if (log_->closed()) return;
    log_->Append(event, dump_json(value));
  }
  Result<std::string> ChooseDirectory(const std::string&, const std::string&, bool) override {
    return fail("choosing a directory needs the desktop window; type the path of the workspace instead");
  }
  Status OpenURL(const std::string& url) override { return OpenInDesktop(url); }
  ContextPtr AppContext() override { return ctx_; }

 private:
  std::shared_ptr<EventLog> log_;
  ContextPtr ctx_;
};

bool accepts_gzip(const Request& req) {
  for (const auto& part : split(req.head.header("Accept-Encoding"), ",")) {
    auto item = trim_view(part);
    auto semi = item.find(';');
    auto coding = trim_view(item.substr(0, semi));
    if (!iequals(coding, "gzip")) continue;
    // "gzip;q=0" refuses it.
    return semi == std::string_view::npos || trim_view(item.substr(semi + 1)) != "q=0";
  }
  return false;
}

std::optional<size_t> content_length(const std::string& value) {
  if (value.empty()) return std::nullopt;
  size_t n = 0;
  auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || p != value.data() + value.size()) return std::nullopt;
  return n;
}

// Counts the elements of a top-level JSON array without keeping them, and
// stops at the first one past `limit`.
class ArgumentCounter final : public nlohmann::json_sax<Json> {
 public:
  explicit ArgumentCounter(size_t limit) : limit_(limit) {}
  bool too_many() const { return too_many_; }

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(false); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // A value at depth 1 is one argument; anything at depth 0 but an array
  // is left to the full parse to refuse.
  bool value() {
    if (depth_ == 0) return false;
    return depth_ > 1 || count();
  }
  bool open(bool array) {
    if (depth_ == 0 && !array) return false;
    if (depth_ == 1 && !count()) return false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  bool count() {
    if (++count_ <= limit_) return true;
    too_many_ = true;
    return false;
  }

  size_t limit_;
  size_t depth_ = 0;
  size_t count_ = 0;
  bool too_many_ = false;
};

AccessVerdict check(const Request& req, int port, const std::string& token) {
  std::string host = req.head.header("Host");
  std::string auth = req.head.header("Authorization");
  std::string origin = req.head.header("Origin");
  std::string address_token = req.param("token");
  AccessRequest a;
  a.method = req.head.method;
  a.host = host;
  if (req.head.has("Origin")) a.origin = origin;
  a.authorization = auth;
  a.cookies = req.head.all("Cookie");
  if (req.has_param("token")) a.address_token = address_token;
  return CheckAccess(a, port, token);
}

}  // namespace

struct BrowserServer::Impl {
  app::Dispatcher dispatch;
  ServeOptions opts;
  std::string token;
  int port = 0;
  std::shared_ptr<EventLog> log;
  ContextPtr ctx = Context::background();
  std::shared_ptr<BrowserHost> host;
  std::unique_ptr<HttpFront> front;
  std::atomic<bool> stopped{false};
  std::atomic<int> listeners{0};
  std::atomic<uint64_t> streams_opened{0};

  // Every request passes here: access first, then the route.
  void handle(const Request& req, BodyReader& body, Response& res) {
    if (!gate(req, res)) return;
    const std::string& method = req.head.method;
    bool get = method == "GET" || method == "HEAD";
    if (method == "POST" && req.path.starts_with("/api/call/") && req.path.size() > 10 &&
        req.path.find('/', 10) == std::string::npos) {
      return call(req.path.substr(10), req, body, res);
    }
    if (get && req.path.starts_with("/api/")) return res.text(404, "not found: " + req.path);
    if (get) return asset(req, res);
    res.status = 404;
  }

  // False when the request was answered here (refused).
  bool gate(const Request& req, Response& res) {
    AccessVerdict v = check(req, port, token);
    switch (v.access) {
      case Access::Forbidden:
        res.text(403, v.text);
        return false;
      case Access::Unauthorized:
        res.text(401, v.text);
        return false;
      case Access::TradeToken:
        // The token leaves the address bar; the cookie carries it from now on.
        res.set_header("Set-Cookie", AccessCookie(port, token));
        res.set_header("Location", "/");
        res.set_header("Cache-Control", "no-store");
        res.status = 303;
        return false;
      case Access::Allowed:
        break;
    }
    // Too big a body is refused before a byte of it is read.
    if (auto n = content_length(req.head.header("Content-Length")); n && *n > opts.max_body) {
      res.text(413, too_large());
      return false;
    }
    return true;
  }

  std::string too_large() const {
    return fmt::format("request too large: the body may hold at most {} MiB", opts.max_body >> 20);
  }

  void call(const std::string& op, const Request& req, BodyReader& reader, Response& res) {
    res.set_header("Cache-Control", "no-store");
    if (!opts.is_operation(op)) return res.text(404, "unknown operation: " + op);
    std::string body;
    if (auto n = content_length(req.head.header("Content-Length"))) body.reserve(std::min(*n, opts.max_body));
    bool over = false;
    bool read = reader.Read([&](std::string_view data) {
      if (body.size() + data.size() > opts.max_body) {
        over = true;
        return false;
      }
      body.append(data);
      return true;
    });
    if (over) return res.text(413, too_large());
    if (!read) return res.text(400, "malformed body: the request's body could not be read");
    app::CallResult r = run(op, body);
    if (r.value.is_discarded()) return res.text(400, *r.rejection);
    Json out = Json::object();
    if (r.ok()) out["result"] = std::move(r.value);
    else out["error"] = *r.rejection;
    // The reply names the newest event emitted before it; the page waits
    // on its own stream for that id, so the reply need not wait here.
    if (uint64_t last = log->last(); last > 0) res.set_header("X-Quorrin-Event-Id", log->IdOf(last));
    res.content_type = "application/json";
    res.body = dump_json(out);
  }

  // Parses the arguments and runs the call. A malformed body comes back
  // as a discarded value with the 400 text as its rejection.
  app::CallResult run(const std::string& op, const std::string& body) {
    auto bad = [](const std::string& text) { return app::CallResult{Json(Json::value_t::discarded), text}; };
    if (auto limit = opts.arity ? opts.arity(op) : std::nullopt) {
      ArgumentCounter counter(*limit);
      (void)Json::sax_parse(body, &counter);
      if (counter.too_many()) {
        return {Json(), fmt::format("{}: expected {} argument{}, got more than {}", op, *limit,
                                    *limit == 1 ? "" : "s", *limit)};
      }
    }
    auto args = parse_json(body);
    if (!args) return bad("malformed body: " + args.error().text());
    if (!args->is_array()) return bad("malformed body: expected a JSON array of arguments");
    return dispatch(op, *args);
  }

  bool is_stream(const RequestHead& head) const {
    if (head.method != "GET" || head.target != "/api/events") return false;
    std::string host = head.header("Host"), auth = head.header("Authorization");
    AccessRequest a;
    a.method = head.method;
    a.host = host;
    a.authorization = auth;
    a.cookies = head.all("Cookie");
    // Refusals are answered by the gate on a worker, with their texts.
    return CheckAccess(a, port, token).access == Access::Allowed;
  }

  void events(const RequestHead& head, StreamWriter& w) {
    listeners.fetch_add(1);
    streams_opened.fetch_add(1);
    struct Leave {
      std::atomic<int>& n;
      ~Leave() { n.fetch_sub(1); }
    } leave{listeners};
    uint64_t cursor = log->CursorAfter(head.header("Last-Event-ID"));
    // The first write goes out at once, so the browser sees the stream
    // open and gets what it missed. Its "hello" names where the stream
    // starts: a reconnection before any event arrived then resumes here
    // instead of skipping what came in between, and the page knows that a
    // call's reply naming a later event must wait for that event.
    std::string out = "retry: 1000\nid: " + log->IdOf(cursor) + "\nevent: hello\ndata: {}\n\n";
    if (!log->ReadAfter(&cursor, &out, 0ms, kStreamBatch) || !w.Write(out)) return;
    auto last_write = std::chrono::steady_clock::now();
    while (!w.Ending()) {
      out.clear();
      if (!log->ReadAfter(&cursor, &out, std::chrono::milliseconds(kStreamPoll), kStreamBatch)) return;
      auto now = std::chrono::steady_clock::now();
      if (out.empty()) {
        if (now - last_write < kKeepAliveEvery) continue;
        out = ": keep-alive\n\n";
      }
      if (!w.Write(out)) return;
      last_write = now;
    }
    // Made to give way to a newer tab: the page comes back when it must.
    if (!log->closed()) (void)w.Write("retry: 1000\n\n");
  }

  void asset(const Request& req, Response& res) {
    const Asset* a = FindAsset(req.path);
    if (a == nullptr) return res.text(404, "not found: " + req.path);
    res.set_header("Content-Security-Policy", ContentSecurityPolicy("'self'"));
    res.set_header("Cache-Control", "no-cache");
    res.set_header("ETag", std::string(a->etag));
    res.set_header("Vary", "Accept-Encoding");
    if (req.head.header("If-None-Match") == a->etag) {
      res.status = 304;
      return;
    }
    std::string_view body = a->bytes;
    if (!a->gzip.empty() && accepts_gzip(req)) {
      body = a->gzip;
      res.set_header("Content-Encoding", "gzip");
    }
    res.content_type = std::string(a->mime);
    res.static_body = body;
  }
};

BrowserServer::BrowserServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BrowserServer::~BrowserServer() { Stop(); }

Result<std::unique_ptr<BrowserServer>> BrowserServer::Start(app::Dispatcher dispatch, ServeOptions opts) {
  auto impl = std::make_unique<Impl>();
  Impl* s = impl.get();
  s->dispatch = std::move(dispatch);
  if (!opts.is_operation) opts.is_operation = app::IsOperation;
  s->opts = opts;
  if (opts.token.empty()) {
    TRY_ASSIGN(s->token, RandomToken());
  } else {
    s->token = opts.token;
  }
  s->log = std::make_shared<EventLog>(opts.replay);
  s->host = std::make_shared<BrowserHost>(s->log, s->ctx);

  FrontOptions fo;
  fo.port = opts.port;
  fo.workers = opts.threads > 0 ? static_cast<size_t>(opts.threads) : 48;
  fo.max_connections = opts.max_connections;
  fo.max_streams = opts.max_streams;
  fo.after_large_body = [] { platform::ReturnFreedMemory(); };
  fo.common_headers = "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n";
  fo.stream_headers = "Cache-Control: no-store\r\nX-Accel-Buffering: no\r\n";
  auto front = HttpFront::Start(
      fo, [s](const Request& req, BodyReader& body, Response& res) { s->handle(req, body, res); },
      [s](const RequestHead& head) { return s->is_stream(head); },
      [s](const RequestHead& head, StreamWriter& w) { s->events(head, w); });
  if (!front) {
    return fail(fmt::format("cannot listen on 127.0.0.1:{}: the port is taken or not allowed", opts.port));
  }
  s->front = std::move(*front);
  s->port = s->front->port();
  return std::unique_ptr<BrowserServer>(new BrowserServer(std::move(impl)));
}

std::shared_ptr<app::Host> BrowserServer::host() const { return impl_->host; }
int BrowserServer::port() const { return impl_->port; }
const std::string& BrowserServer::token() const { return impl_->token; }
std::string BrowserServer::origin() const { return fmt::format("http://127.0.0.1:{}", impl_->port); }
std::string BrowserServer::url() const { return origin() + "/?token=" + impl_->token; }
int BrowserServer::listeners() const { return impl_->listeners.load(); }
uint64_t BrowserServer::streams_opened() const { return impl_->streams_opened.load(); }

void BrowserServer::Stop() {
  if (!impl_ || impl_->stopped.exchange(true)) return;
  impl_->log->Close();
  impl_->ctx->cancel();
  impl_->front->Stop();
}

}  // namespace quorrin::host
