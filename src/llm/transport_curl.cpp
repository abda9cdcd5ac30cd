// libcurl transport. Each exchange runs on the calling thread through a
// multi handle of its own, so that a cancellation can wake the transfer at
// once (curl_multi_wakeup) instead of waiting for the next progress tick.
// Finished (multi, easy) pairs go back to a pool: the multi handle keeps the
// connection cache, so the next request of the same client reuses the open
// connection. A pair is used by one thread at a time; the pool is guarded.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "llm/transport.hpp"
#include "platform/curl.hpp"
#include "util/http_status.hpp"
#include "util/quote.hpp"

namespace quorrin::llm {

namespace {

std::string methodWord(const std::string& method) {
  // Errors name the method the way users know from other tools: "Post".
  std::string w;
  for (std::size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    w += i == 0 ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return w;
}

struct Pair {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

// The state a cancellation callback may touch after the exchange returned:
// it wakes the multi handle only while the exchange still owns it.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;
  void wake() {
    std::lock_guard<std::mutex> lock(mu);
    if (multi != nullptr) curl_multi_wakeup(multi);
  }
  void disarm() {
    std::lock_guard<std::mutex> lock(mu);
    multi = nullptr;
  }
};

struct Exchange {
  ResponseSink* sink = nullptr;
  long code = 0;
  std::string status_text;
  bool head_sent = false;
  bool sink_aborted = false;

  void sendHead() {
    if (head_sent) return;
    head_sent = true;
    if (sink->on_head) sink->on_head(static_cast<int>(code), status_text);
  }
};

// "HTTP/1.1 429 Too Many Requests" -> 429, "429 Too Many Requests".
void parseStatusLine(std::string_view line, Exchange* x) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  auto sp = line.find(' ');
  if (sp == std::string_view::npos) return;
  std::string_view rest = line.substr(sp + 1);
  long code = 0;
  std::size_t i = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') code = code * 10 + (rest[i++] - '0');
  if (i == 0) return;
  std::string_view reason = rest.substr(i);
  while (!reason.empty() && reason.front() == ' ') reason.remove_prefix(1);
  while (!reason.empty() && reason.back() == ' ') reason.remove_suffix(1);
  x->code = code;
  x->status_text = std::to_string(code);
  std::string_view text = reason.empty() ? http_status_text(static_cast<int>(code)) : reason;
  if (!text.empty()) {
    x->status_text += ' ';
    x->status_text += text;
  }
}

size_t onHeader(char* buf, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::string_view line(buf, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    parseStatusLine(line, x);
  } else if (line == "\r\n" || line == "\n") {
    // End of a head. Interim (1xx) heads are skipped; redirects are followed
    // by curl, so their heads are not final either.
    if (x->code >= 200 && (x->code < 300 || x->code >= 400)) x->sendHead();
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

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(TransportOptions opts) : opts_(opts) { platform::curl_init_once(); }

  ~CurlTransport() override {
    for (auto& p : idle_) destroy(p);
  }

  std::optional<std::string> ProxyFor(const std::string&) const override { return std::nullopt; }

  Status Do(const ContextPtr& ctx, const HttpRequest& req, ResponseSink& sink) override {
    if (ctx) TRY(ctx->check());
    Pair p = acquire();
    if (p.multi == nullptr || p.easy == nullptr) {
      destroy(p);
      return fail("http transport: cannot create a transfer handle");
    }
    Exchange x;
    x.sink = &sink;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    for (const auto& [k, v] : req.headers) {
      headers = curl_slist_append(headers, (k + ": " + v).c_str());
    }
    // No "Expect: 100-continue" round trip before large bodies.
    headers = curl_slist_append(headers, "Expect:");
    configure(p.easy, req, headers, &x, errbuf);

    auto waker = std::make_shared<Waker>();
    waker->multi = p.multi;
    curl_multi_add_handle(p.multi, p.easy);

    bool cancelled = false;
    CURLcode result = CURLE_OK;
    {
      std::optional<ContextCallback> on_cancel;
      if (ctx) on_cancel.emplace(ctx, [waker] { waker->wake(); });
      for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(p.multi, &running);
        if (mc != CURLM_OK) {
          result = CURLE_FAILED_INIT;
          std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
          break;
        }
        if (running == 0) {
          int left = 0;
          while (CURLMsg* m = curl_multi_info_read(p.multi, &left)) {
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
        curl_multi_poll(p.multi, nullptr, 0, timeout_ms, nullptr);
      }
    }
    waker->disarm();
    curl_multi_remove_handle(p.multi, p.easy);
    curl_slist_free_all(headers);
    // The easy handle must not point at this call's buffers any more.
    curl_easy_reset(p.easy);
    release(p);

    if (cancelled) {
      if (auto e = ctx->err()) return fail(*e);
      return fail(ErrCanceled);
    }
    if (result != CURLE_OK) {
      if (x.sink_aborted) return fail("http transport: transfer aborted by the reader");
      std::string msg = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(result);
      while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
      if (x.head_sent) return fail(msg);
      return fail(fmt::format("{} {}: {}", methodWord(req.method), quote(req.url), msg));
    }
    if (x.code == 0) return fail(fmt::format("{} {}: no response", methodWord(req.method), quote(req.url)));
    x.sendHead();
    return {};
  }

 private:
  void configure(CURL* e, const HttpRequest& req, curl_slist* headers, Exchange* x, char* errbuf) {
    curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
    if (req.method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      if (req.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, x);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, x);
    platform::curl_common_options(e, 10L, errbuf);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // A streamed reply may run for minutes: only the caller's context ends
    // a request, so there is no overall time-out.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 0L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, opts_.connect_timeout_ms);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, opts_.keepalive_s);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, opts_.keepalive_s);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, opts_.max_idle_age_s);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 64L * 1024);
  }

  Pair acquire() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!idle_.empty()) {
        Pair p = idle_.back();
        idle_.pop_back();
        return p;
      }
    }
    Pair p;
    p.multi = curl_multi_init();
    p.easy = curl_easy_init();
    if (p.multi != nullptr) {
      // Each pair runs one transfer at a time and keeps its connection.
      curl_multi_setopt(p.multi, CURLMOPT_MAXCONNECTS, 2L);
      curl_multi_setopt(p.multi, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
    }
    return p;
  }

  void release(Pair p) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (static_cast<long>(idle_.size()) < opts_.max_idle_connections) {
        idle_.push_back(p);
        return;
      }
    }
    destroy(p);
  }

  static void destroy(Pair p) {
    if (p.easy != nullptr) curl_easy_cleanup(p.easy);
    if (p.multi != nullptr) curl_multi_cleanup(p.multi);
  }

  TransportOptions opts_;
  std::mutex mu_;
  std::vector<Pair> idle_;
};

}  // namespace

std::shared_ptr<Transport> NewCurlTransport(const TransportOptions& opts) {
  return std::make_shared<CurlTransport>(opts);
}

}  // namespace quorrin::llm
