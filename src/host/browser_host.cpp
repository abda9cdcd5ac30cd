#include "host/browser_host.hpp"

#include <httplib.h>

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

// cpp-httplib's request handling, reached from our own connection loop.
class RequestServer final : public httplib::Server {
 public:
  using httplib::Server::process_request;
  // The server's content providers stop writing once its listening
  // socket is gone; it never listens here, so it is told whether the
  // front still serves (the value is only compared, never used).
  void serving(bool on) { svr_sock_ = on ? 0 : INVALID_SOCKET; }
};

void text_reply(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

bool accepts_gzip(const httplib::Request& req) {
  for (const auto& part : split(req.get_header_value("Accept-Encoding"), ",")) {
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

AccessVerdict check(const httplib::Request& req, int port, const std::string& token) {
  std::string host = req.get_header_value("Host");
  std::string auth = req.get_header_value("Authorization");
  std::string origin = req.get_header_value("Origin");
  std::vector<std::string> cookie_values;
  auto range = req.headers.equal_range("Cookie");
  for (auto it = range.first; it != range.second; ++it) cookie_values.push_back(it->second);
  std::string address_token = req.get_param_value("token");
  AccessRequest a;
  a.method = req.method;
  a.host = host;
  if (req.has_header("Origin")) a.origin = origin;
  a.authorization = auth;
  for (const auto& c : cookie_values) a.cookies.push_back(c);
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
  RequestServer svr;
  std::unique_ptr<HttpFront> front;
  std::atomic<bool> stopped{false};
  std::atomic<int> listeners{0};

  httplib::Server::HandlerResponse gate(const httplib::Request& req, httplib::Response& res) {
    using HR = httplib::Server::HandlerResponse;
    AccessVerdict v = check(req, port, token);
    switch (v.access) {
      case Access::Forbidden:
        text_reply(res, 403, v.text);
        return HR::Handled;
      case Access::Unauthorized:
        text_reply(res, 401, v.text);
        return HR::Handled;
      case Access::TradeToken:
        // The token leaves the address bar; the cookie carries it from now on.
        res.set_header("Set-Cookie", AccessCookie(port, token));
        res.set_header("Location", "/");
        res.set_header("Cache-Control", "no-store");
        res.status = 303;
        return HR::Handled;
      case Access::Allowed:
        break;
    }
    // Too big a body is refused before a byte of it is read.
    if (auto n = content_length(req.get_header_value("Content-Length")); n && *n > opts.max_body) {
      text_reply(res, 413, too_large());
      return HR::Handled;
    }
    return HR::Unhandled;
  }

  std::string too_large() const {
    return fmt::format("request too large: the body may hold at most {} MiB", opts.max_body >> 20);
  }

  void call(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    std::string op = req.matches[1];
    res.set_header("Cache-Control", "no-store");
    if (!opts.is_operation(op)) return text_reply(res, 404, "unknown operation: " + op);
    std::string body;
    if (auto n = content_length(req.get_header_value("Content-Length"))) body.reserve(std::min(*n, opts.max_body));
    bool over = false;
    reader([&](const char* data, size_t n) {
      if (body.size() + n > opts.max_body) {
        over = true;
        return false;
      }
      body.append(data, n);
      return true;
    });
    if (over) return text_reply(res, 413, too_large());
    app::CallResult r = run(op, body);
    if (r.value.is_discarded()) return text_reply(res, 400, *r.rejection);
    Json out = Json::object();
    if (r.ok()) out["result"] = std::move(r.value);
    else out["error"] = *r.rejection;
    // The reply names the newest event emitted before it; the page waits
    // on its own stream for that id, so the reply need not wait here.
    if (uint64_t last = log->last(); last > 0) res.set_header("X-Quorrin-Event-Id", log->IdOf(last));
    res.set_content(dump_json(out), "application/json");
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
    struct Leave {
      std::atomic<int>& n;
      ~Leave() { n.fetch_sub(1); }
    } leave{listeners};
    uint64_t cursor = log->CursorAfter(head.header("Last-Event-ID"));
    // The first write goes out at once, so the browser sees the stream
    // open and gets what it missed. It also names where the stream
    // starts: a reconnection before any event arrived then resumes here
    // instead of skipping what came in between.
    std::string out = "retry: 1000\nid: " + log->IdOf(cursor) + "\n\n";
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

  void asset(const httplib::Request& req, httplib::Response& res) {
    const Asset* a = FindAsset(req.path);
    if (a == nullptr) return text_reply(res, 404, "not found: " + req.path);
    res.set_header("Content-Security-Policy", ContentSecurityPolicy("'self'"));
    res.set_header("Cache-Control", "no-cache");
    res.set_header("ETag", std::string(a->etag));
    res.set_header("Vary", "Accept-Encoding");
    if (req.get_header_value("If-None-Match") == a->etag) {
      res.status = 304;
      return;
    }
    std::string_view body = a->bytes;
    if (!a->gzip.empty() && accepts_gzip(req)) {
      body = a->gzip;
      res.set_header("Content-Encoding", "gzip");
    }
    // A content provider with a length: served as it is, never compressed
    // a second time by the server.
    res.set_content_provider(body.size(), std::string(a->mime),
                             [body](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(body.data() + offset, length);
                             });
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

  httplib::Server& svr = s->svr;
  svr.set_payload_max_length(opts.max_body);
  svr.set_default_headers({{"X-Content-Type-Options", "nosniff"}, {"Referrer-Policy", "no-referrer"}});
  svr.set_pre_routing_handler([s](const httplib::Request& req, httplib::Response& res) { return s->gate(req, res); });
  svr.Post(R"(/api/call/([^/]+))",
           [s](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
             s->call(req, res, reader);
           });
  svr.Get(R"(/api/.*)", [](const httplib::Request& req, httplib::Response& res) {
    text_reply(res, 404, "not found: " + req.path);
  });
  svr.Get(R"(/.*)", [s](const httplib::Request& req, httplib::Response& res) { s->asset(req, res); });

  FrontOptions fo;
  fo.port = opts.port;
  fo.workers = opts.threads > 0 ? static_cast<size_t>(opts.threads) : 48;
  fo.max_connections = opts.max_connections;
  fo.max_streams = opts.max_streams;
  fo.after_large_body = [] { platform::ReturnFreedMemory(); };
  fo.stream_headers = "Cache-Control: no-store\r\nX-Accel-Buffering: no\r\nX-Content-Type-Options: nosniff\r\n"
                      "Referrer-Policy: no-referrer\r\n";
  auto front = HttpFront::Start(
      fo,
      [s](httplib::Stream& strm, bool& close) {
        return s->svr.process_request(strm, false, close, nullptr);
      },
      [s](const RequestHead& head) { return s->is_stream(head); },
      [s](const RequestHead& head, StreamWriter& w) { s->events(head, w); });
  if (!front) {
    return fail(fmt::format("cannot listen on 127.0.0.1:{}: the port is taken or not allowed", opts.port));
  }
  s->front = std::move(*front);
  s->svr.serving(true);
  s->port = s->front->port();
  return std::unique_ptr<BrowserServer>(new BrowserServer(std::move(impl)));
}

std::shared_ptr<app::Host> BrowserServer::host() const { return impl_->host; }
int BrowserServer::port() const { return impl_->port; }
const std::string& BrowserServer::token() const { return impl_->token; }
std::string BrowserServer::origin() const { return fmt::format("http://127.0.0.1:{}", impl_->port); }
std::string BrowserServer::url() const { return origin() + "/?token=" + impl_->token; }
int BrowserServer::listeners() const { return impl_->listeners.load(); }

void BrowserServer::Stop() {
  if (!impl_ || impl_->stopped.exchange(true)) return;
  impl_->log->Close();
  impl_->ctx->cancel();
  impl_->svr.serving(false);
  impl_->front->Stop();
}

}  // namespace quorrin::host
