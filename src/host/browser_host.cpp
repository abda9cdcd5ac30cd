#include "host/browser_host.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "host/assets.hpp"
#include "host/desktop.hpp"
#include "host/event_log.hpp"
#include "host/token.hpp"
#include "util/json.hpp"
#include "util/strings.hpp"

namespace quorrin::host {

namespace {

using namespace std::chrono_literals;

constexpr auto kKeepAliveEvery = 15s;
// How long a call's reply waits for the event streams to send what was
// emitted before it (a turn's last chunks before the turn's result).
constexpr auto kStreamCatchUp = 1s;
constexpr size_t kMaxBody = 256u << 20;  // eight 8 MiB images as data URLs fit easily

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

void text_reply(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// The value of cookie `name` among all Cookie headers, or "".
std::string cookie_value(const httplib::Request& req, const std::string& name) {
  auto range = req.headers.equal_range("Cookie");
  for (auto it = range.first; it != range.second; ++it) {
    for (const auto& part : split(it->second, ";")) {
      auto kv = trim_view(part);
      auto eq = kv.find('=');
      if (eq != std::string_view::npos && kv.substr(0, eq) == name) return std::string(kv.substr(eq + 1));
    }
  }
  return {};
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

}  // namespace

// How far one open event stream has written.
struct StreamCursor {
  std::atomic<uint64_t> written{0};
};

struct BrowserServer::Impl {
  app::Dispatcher dispatch;
  ServeOptions opts;
  std::string token;
  std::string cookie_name;
  int port = 0;
  std::shared_ptr<EventLog> log;
  ContextPtr ctx = Context::background();
  std::shared_ptr<BrowserHost> host;
  httplib::Server svr;
  std::thread listener;
  std::atomic<bool> stopped{false};

  std::mutex streams_mu;
  std::condition_variable streams_cv;
  std::vector<std::shared_ptr<StreamCursor>> streams;

  // Waits (briefly) until every open event stream has written event `n`.
  void wait_streams(uint64_t n) {
    std::unique_lock lock(streams_mu);
    streams_cv.wait_for(lock, kStreamCatchUp, [&] {
      return log->closed() ||
             std::all_of(streams.begin(), streams.end(), [&](const auto& c) { return c->written.load() >= n; });
    });
  }

  bool host_allowed(const httplib::Request& req) const {
    std::string h = req.get_header_value("Host");
    return h == fmt::format("127.0.0.1:{}", port) || h == fmt::format("localhost:{}", port);
  }
  bool origin_allowed(const std::string& origin) const {
    return origin == fmt::format("http://127.0.0.1:{}", port) || origin == fmt::format("http://localhost:{}", port);
  }
  bool authorized(const httplib::Request& req) const {
    std::string auth = req.get_header_value("Authorization");
    if (auth.size() > 7 && iequals(std::string_view(auth).substr(0, 7), "Bearer ") &&
        TokenEquals(trim_view(std::string_view(auth).substr(7)), token))
      return true;
    return TokenEquals(cookie_value(req, cookie_name), token);
  }

  httplib::Server::HandlerResponse gate(const httplib::Request& req, httplib::Response& res) {
    using HR = httplib::Server::HandlerResponse;
    if (!host_allowed(req)) {
      text_reply(res, 403, "forbidden: this server answers only to 127.0.0.1 and localhost");
      return HR::Handled;
    }
    if (req.method == "GET" && req.has_param("token")) {
      if (!TokenEquals(req.get_param_value("token"), token)) {
        text_reply(res, 401, "unauthorized: the token in the address is not this server's");
        return HR::Handled;
      }
      // The token leaves the address bar; the cookie carries it from now on.
      res.set_header("Set-Cookie", cookie_name + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
      res.set_header("Location", "/");
      res.set_header("Cache-Control", "no-store");
      res.status = 303;
      return HR::Handled;
    }
    if (!authorized(req)) {
      text_reply(res, 401, "unauthorized: open the address that \"quorrin serve\" printed");
      return HR::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD" && req.has_header("Origin") &&
        !origin_allowed(req.get_header_value("Origin"))) {
      text_reply(res, 403, "forbidden: cross-origin request");
      return HR::Handled;
    }
    return HR::Unhandled;
  }

  void call(const httplib::Request& req, httplib::Response& res) {
    std::string op = req.matches[1];
    res.set_header("Cache-Control", "no-store");
    if (!opts.is_operation(op)) return text_reply(res, 404, "unknown operation: " + op);
    auto args = parse_json(req.body);
    if (!args) return text_reply(res, 400, "malformed body: " + args.error().text());
    if (!args->is_array()) return text_reply(res, 400, "malformed body: expected a JSON array of arguments");
    app::CallResult r = dispatch(op, *args);
    Json out = Json::object();
    if (r.ok()) out["result"] = std::move(r.value);
    else out["error"] = *r.rejection;
    // The page sees a call's events before its result: the streams send
    // what was emitted so far first, and the reply names the newest event
    // so a page can wait for it.
    uint64_t last = log->last();
    if (last > 0) {
      wait_streams(last);
      res.set_header("X-Quorrin-Event-Id", log->IdOf(last));
    }
    res.set_content(dump_json(out), "application/json");
  }

  void events(const httplib::Request& req, httplib::Response& res) {
    auto cursor = std::make_shared<uint64_t>(log->CursorAfter(req.get_header_value("Last-Event-ID")));
    auto first = std::make_shared<bool>(true);
    auto written = std::make_shared<StreamCursor>();
    written->written = *cursor;
    {
      std::lock_guard lock(streams_mu);
      streams.push_back(written);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, log = log, cursor, first, written](size_t, httplib::DataSink& sink) {
          std::string out;
          // The first write goes out at once, so the browser sees the
          // stream open and gets what it missed. It also names where the
          // stream starts: a reconnection before any event arrived then
          // resumes here instead of skipping what came in between.
          if (*first) out = "retry: 1000\nid: " + log->IdOf(*cursor) + "\n\n";
          bool open = log->ReadAfter(cursor.get(), &out, *first ? 0ms : std::chrono::milliseconds(kKeepAliveEvery));
          *first = false;
          if (!open) {
            sink.done();
            return true;
          }
          if (out.empty()) out = ": keep-alive\n\n";
          if (!sink.write(out.data(), out.size())) return false;
          {
            std::lock_guard lock(streams_mu);
            written->written = *cursor;
          }
          streams_cv.notify_all();
          return true;
        },
        [this, written](bool) {
          std::lock_guard lock(streams_mu);
          std::erase(streams, written);
          streams_cv.notify_all();
        });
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
    if (accepts_gzip(req)) {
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
  int threads = opts.threads > 0 ? opts.threads : 48;
  svr.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  // Time-outs bound only a stalled socket (reading a request, writing to a
  // client that stopped reading), never the length of a call or a stream.
  svr.set_read_timeout(60, 0);
  svr.set_write_timeout(60, 0);
  svr.set_payload_max_length(kMaxBody);
  // SO_REUSEADDR only: the library's default also sets SO_REUSEPORT, which
  // would let a second server share (and split) a port already in use.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  svr.set_default_headers({{"X-Content-Type-Options", "nosniff"}, {"Referrer-Policy", "no-referrer"}});
  svr.set_pre_routing_handler([s](const httplib::Request& req, httplib::Response& res) { return s->gate(req, res); });
  svr.Post(R"(/api/call/([^/]+))", [s](const httplib::Request& req, httplib::Response& res) { s->call(req, res); });
  svr.Get("/api/events", [s](const httplib::Request& req, httplib::Response& res) { s->events(req, res); });
  svr.Get(R"(/api/.*)", [](const httplib::Request& req, httplib::Response& res) {
    text_reply(res, 404, "not found: " + req.path);
  });
  svr.Get(R"(/.*)", [s](const httplib::Request& req, httplib::Response& res) { s->asset(req, res); });

  if (opts.port == 0) {
    s->port = svr.bind_to_any_port("127.0.0.1");
  } else if (svr.bind_to_port("127.0.0.1", opts.port)) {
    s->port = opts.port;
  } else {
    s->port = -1;
  }
  if (s->port <= 0) return fail(fmt::format("cannot listen on 127.0.0.1:{}: the port is taken or not allowed", opts.port));
  s->cookie_name = fmt::format("quorrin_{}", s->port);
  s->listener = std::thread([s] { s->svr.listen_after_bind(); });
  // Stop must find the server running, or it could not end the listener.
  for (int i = 0; i < 5000 && !svr.is_running(); ++i) std::this_thread::sleep_for(1ms);
  return std::unique_ptr<BrowserServer>(new BrowserServer(std::move(impl)));
}

std::shared_ptr<app::Host> BrowserServer::host() const { return impl_->host; }
int BrowserServer::port() const { return impl_->port; }
const std::string& BrowserServer::token() const { return impl_->token; }
std::string BrowserServer::origin() const { return fmt::format("http://127.0.0.1:{}", impl_->port); }
std::string BrowserServer::url() const { return origin() + "/?token=" + impl_->token; }

void BrowserServer::Stop() {
  if (!impl_ || impl_->stopped.exchange(true)) return;
  impl_->log->Close();
  impl_->streams_cv.notify_all();
  impl_->ctx->cancel();
  impl_->svr.stop();
  if (impl_->listener.joinable()) impl_->listener.join();
}

}  // namespace quorrin::host
