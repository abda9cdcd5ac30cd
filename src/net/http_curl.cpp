// The libcurl client, over the functions curl_api.cpp loads on first use.
// Each exchange runs on the calling thread through a
// multi handle of its own, so that a cancellation wakes the transfer at once
// (curl_multi_wakeup) instead of at the next progress tick. Finished
// (multi, easy) pairs go back to a pool: the multi handle keeps the
// connection cache, so the next exchange of the same client reuses the open
// connection. A pair is used by one thread at a time; the pool is guarded.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "net/curl_api.hpp"
#include "net/exchange.hpp"
#include "net/http.hpp"

namespace quorrin::net {

namespace {

struct Pair {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

// The state a cancellation callback may touch after the exchange returned:
// it wakes the multi handle only while the exchange still owns it.
struct Waker {
  const CurlApi* api = nullptr;
  std::mutex mu;
  CURLM* multi = nullptr;
  void wake() {
    std::lock_guard<std::mutex> lock(mu);
    if (multi != nullptr) api->multi_wakeup(multi);
  }
  void disarm() {
    std::lock_guard<std::mutex> lock(mu);
    multi = nullptr;
  }
};

// Owns a header list for the length of one exchange.
struct HeaderList {
  const CurlApi* api;
  curl_slist* list = nullptr;
  explicit HeaderList(const CurlApi* a) : api(a) {}
  ~HeaderList() { api->slist_free_all(list); }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  void add(const std::string& line) { list = api->slist_append(list, line.c_str()); }
};

struct Exchange {
  const CurlApi* api = nullptr;
  CURL* easy = nullptr;
  Sink* sink = nullptr;
  bool follows = false;
  ResponseHead head;
  bool head_sent = false;
  bool sink_aborted = false;

  void sendHead() {
    if (head_sent) return;
    head_sent = true;
    if (char* eff = nullptr; api->easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff != nullptr) {
      head.url = eff;
    }
    ParseCookies(&head);
    if (sink->on_head) sink->on_head(head);
  }
};

std::string_view stripLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

size_t onHeader(char* buf, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::string_view line(buf, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    x->head.headers.clear();
    ReadStatusLine(line, &x->head);
  } else if (line == "\r\n" || line == "\n") {
    // End of a head. Interim (1xx) heads are skipped, and so are the heads
    // of redirects that curl is about to follow.
    int code = x->head.status;
    bool followed = x->follows && code / 100 == 3 && !HeaderValue(x->head.headers, "Location").empty();
    if (code >= 200 && !followed) x->sendHead();
  } else {
    line = stripLineEnd(line);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      x->head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
  }
  return size * n;
}

size_t onBody(char* buf, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  x->sendHead();
  if (x->sink->on_body && !x->sink->on_body(std::string_view(buf, size * n))) {
    x->sink_aborted = true;
    return 0;
  }
  return size * n;
}

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(ClientOptions opts) : opts_(opts) {}

  ~CurlClient() override {
    // Pairs exist only once the library was loaded.
    for (auto& p : idle_) destroy(**Curl(), p);
  }

  Status Stream(const ContextPtr& ctx, const Request& req, Sink& sink) override {
    // Failures before anything was sent.
    auto refused = [&req](Error e) { return fail(e.with_payload(ExchangeFailure{e.text(), 0, req.url})); };
    if (Status st = CheckRequest(req); !st) return refused(st.error());
    if (ctx) {
      if (auto e = ctx->err()) return ContextFailure(*e, 0, req.url);
    }
    auto loaded = Curl();
    if (!loaded) return refused(Error::wrap("http transport", loaded.error()));
    const CurlApi& api = **loaded;
    Pair p = acquire(api);
    if (p.multi == nullptr || p.easy == nullptr) {
      destroy(api, p);
      return refused(Error("http transport: cannot create a transfer handle"));
    }
    Exchange x;
    x.api = &api;
    x.easy = p.easy;
    x.sink = &sink;
    x.follows = req.max_redirects > 0;
    char errbuf[CURL_ERROR_SIZE] = {0};
    HeaderList headers(&api);
    for (const auto& [k, v] : req.headers) headers.add(k + ": " + v);
    // Sent as a header of our own so that curl drops it, as it drops
    // Authorization, when a redirect leads to another host.
    if (!req.cookies.empty()) headers.add("Cookie: " + CookieHeader(req.cookies));
    // No "Expect: 100-continue" round trip before large bodies.
    headers.add("Expect:");
    configure(api, p.easy, req, headers.list, &x, errbuf);

    auto waker = std::make_shared<Waker>();
    waker->api = &api;
    waker->multi = p.multi;
    api.multi_add_handle(p.multi, p.easy);

    bool cancelled = false;
    CURLcode result = CURLE_OK;
    {
      std::optional<ContextCallback> on_cancel;
      if (ctx) on_cancel.emplace(ctx, [waker] { waker->wake(); });
      for (;;) {
        int running = 0;
        CURLMcode mc = api.multi_perform(p.multi, &running);
        if (mc != CURLM_OK) {
          result = CURLE_FAILED_INIT;
          std::snprintf(errbuf, sizeof errbuf, "%s", api.multi_strerror(mc));
          break;
        }
        if (running == 0) {
          int left = 0;
          while (CURLMsg* m = api.multi_info_read(p.multi, &left)) {
            if (m->msg == CURLMSG_DONE) result = m->data.result;
          }
          break;
        }
        if (ctx && ctx->done()) {
          cancelled = true;
          break;
        }
        int timeout_ms = 1000;
        if (sink.complete_by) {
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*sink.complete_by - Clock::now());
          if (left.count() <= 0) break;  // the reader is satisfied: stop waiting for the end
          timeout_ms = static_cast<int>(std::min<long long>(timeout_ms, left.count() + 1));
        }
        api.multi_poll(p.multi, nullptr, 0, timeout_ms, nullptr);
      }
    }
    waker->disarm();
    std::string final_url = req.url;
    if (char* eff = nullptr; api.easy_getinfo(p.easy, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff != nullptr) {
      final_url = eff;
    }
    api.multi_remove_handle(p.multi, p.easy);
    // The easy handle must not point at this call's buffers any more.
    api.easy_reset(p.easy);
    release(api, p);

    int status = x.head_sent ? x.head.status : 0;
    if (cancelled) return ContextFailure(ctx->err().value_or(ErrCanceled), status, final_url);
    if (result != CURLE_OK) {
      if (x.sink_aborted) return ReaderAborted(status, final_url);
      std::string reason = errbuf[0] != '\0' ? std::string(errbuf) : api.easy_strerror(result);
      while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
      return TransportFailure(req, x.head_sent, reason, status, final_url);
    }
    if (x.head.status == 0) return TransportFailure(req, false, "no response", 0, final_url);
    x.sendHead();
    return {};
  }

 private:
  void configure(const CurlApi& api, CURL* e, const Request& req, curl_slist* headers, Exchange* x, char* errbuf) {
    auto set = api.easy_setopt;
    set(e, CURLOPT_URL, req.url.c_str());
    if (req.method == "GET") {
      set(e, CURLOPT_HTTPGET, 1L);
    } else {
      set(e, CURLOPT_POST, 1L);
      set(e, CURLOPT_POSTFIELDS, req.body.data());
      set(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      if (req.method != "POST") set(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    set(e, CURLOPT_HTTPHEADER, headers);
    set(e, CURLOPT_HEADERFUNCTION, onHeader);
    set(e, CURLOPT_HEADERDATA, x);
    set(e, CURLOPT_WRITEFUNCTION, onBody);
    set(e, CURLOPT_WRITEDATA, x);
    set(e, CURLOPT_ERRORBUFFER, errbuf);
    // http and https only, for redirects too.
    set(e, CURLOPT_PROTOCOLS_STR, "http,https");
    set(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(e, CURLOPT_FOLLOWLOCATION, req.max_redirects > 0 ? 1L : 0L);
    set(e, CURLOPT_MAXREDIRS, static_cast<long>(req.max_redirects));
    // An empty proxy: none, whatever the environment says.
    set(e, CURLOPT_PROXY, "");
    // Exchanges run on worker threads.
    set(e, CURLOPT_NOSIGNAL, 1L);
    set(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    set(e, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
    set(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
    if (req.compressed == Compressed::yes) set(e, CURLOPT_ACCEPT_ENCODING, "");
    set(e, CURLOPT_TCP_KEEPALIVE, 1L);
    set(e, CURLOPT_TCP_KEEPIDLE, opts_.keepalive_s);
    set(e, CURLOPT_TCP_KEEPINTVL, opts_.keepalive_s);
    set(e, CURLOPT_MAXAGE_CONN, opts_.max_idle_age_s);
    set(e, CURLOPT_BUFFERSIZE, 64L * 1024);
  }

  Pair acquire(const CurlApi& api) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!idle_.empty()) {
        Pair p = idle_.back();
        idle_.pop_back();
        return p;
      }
    }
    Pair p;
    p.multi = api.multi_init();
    p.easy = api.easy_init();
    if (p.multi != nullptr) {
      // Each pair runs one transfer at a time and keeps its connection.
      api.multi_setopt(p.multi, CURLMOPT_MAXCONNECTS, 2L);
      api.multi_setopt(p.multi, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
    }
    return p;
  }

  void release(const CurlApi& api, Pair p) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (static_cast<long>(idle_.size()) < opts_.max_idle_connections) {
        idle_.push_back(p);
        return;
      }
    }
    destroy(api, p);
  }

  static void destroy(const CurlApi& api, Pair p) {
    if (p.easy != nullptr) api.easy_cleanup(p.easy);
    if (p.multi != nullptr) api.multi_cleanup(p.multi);
  }

  ClientOptions opts_;
  std::mutex mu_;
  std::vector<Pair> idle_;
};

}  // namespace

std::shared_ptr<HttpClient> NewCurlClient(const ClientOptions& opts) { return std::make_shared<CurlClient>(opts); }

void Preload() {
  // Curl() loads once; an exchange that comes first waits for this load.
  // An exit through the ordinary path waits for the loader, so the
  // libraries it maps are never torn down while it is still setting them
  // up; the loader is detached, so an immediate exit need not wait.
  struct Loader {
    std::future<void> loaded;
    Loader() {
      std::promise<void> done;
      loaded = done.get_future();
      std::thread([done = std::move(done)]() mutable {
        (void)Curl();
        done.set_value();
      }).detach();
    }
    ~Loader() {
      if (loaded.valid()) loaded.wait();
    }
  };
  static Loader loader;
}

}  // namespace quorrin::net
