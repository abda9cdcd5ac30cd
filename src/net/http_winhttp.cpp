// The Windows client, over WinHTTP: the system's TLS, certificate store and
// proxy settings.
//
// WinHTTP runs in its asynchronous mode: each call returns at once and
// completes on a status callback, and closing the request handle ends
// whatever call is pending. Each request/answer round trip has a worker
// thread that makes the calls one after the other, waiting for each
// completion, and hands the head and the body bytes to the calling thread
// through a small queue; the caller runs the sink, follows redirects itself
// (so cookies and the Authorization header stay with their host, as on
// Linux), and stops waiting the moment the context ends, the time-out
// passes or the reader is satisfied. Stopping closes the request handle;
// the round trip keeps itself alive until WinHTTP's last callback for it
// and never touches the caller's sink again. The session handle keeps
// WinHTTP's pool of open connections, so a finished exchange leaves its
// connection for the next one.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "net/exchange.hpp"
#include "net/http.hpp"
#include "net/raw_head.hpp"
#include "net/redirect.hpp"
#include "util/windows_text.hpp"

namespace quorrin::net {

namespace {

using windows::narrow;
using windows::widen;

using std::chrono::milliseconds;

// How far the worker reads ahead of a slow reader.
constexpr std::size_t kMaxBuffered = 1 << 20;

// The reason of a failed call, in words close to the ones the Linux client
// uses, so that messages read the same on both systems.
std::string reasonOf(DWORD code, const UrlParts& u) {
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT: return "Couldn't connect to server";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "Could not resolve host: " + u.host;
    case ERROR_WINHTTP_TIMEOUT: return "Operation timed out";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "Connection reset by peer";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "Invalid response from server";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return fmt::format("SSL certificate problem: the server's certificate is not trusted (WinHTTP error {})", code);
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "Unsupported protocol";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
    case ERROR_INVALID_HANDLE: return "transfer aborted";
    default: break;
  }
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                               FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string words;
  if (n > 0 && text != nullptr) {
    words = narrow(std::wstring_view(text, n));
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ')) words.pop_back();
  }
  if (text != nullptr) LocalFree(text);
  return words.empty() ? fmt::format("WinHTTP error {}", code) : fmt::format("{} (WinHTTP error {})", words, code);
}

struct Session {
  HINTERNET handle = nullptr;
  ~Session() {
    if (handle != nullptr) WinHttpCloseHandle(handle);
  }
};

std::shared_ptr<Session> openSession() {
  auto s = std::make_shared<Session>();
  // The system's proxy settings (automatic detection and scripts
  // included); systems older than 8.1 know only the static settings.
  s->handle = WinHttpOpen(L"quorrin", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (s->handle == nullptr) {
    s->handle = WinHttpOpen(L"quorrin", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  }
  if (s->handle != nullptr) {
    // HTTP/2 where the system has it; older systems speak HTTP/1.1.
    DWORD h2 = WINHTTP_PROTOCOL_FLAG_HTTP2;
    WinHttpSetOption(s->handle, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &h2, sizeof h2);
  }
  return s;
}

// Whether this WinHTTP is Wine's, which completes a read of a chunked body
// only once the next chunk's head has come, or the body's end: the last
// piece before a pause would wait for whatever comes after it.
bool readsCompleteAtTheNextChunk() {
  static const bool wine = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

// One round trip, shared by the caller, the worker that runs it and
// WinHTTP's status callback.
struct Attempt {
  std::mutex mu;
  std::condition_variable cv;
  // Set by the worker.
  HINTERNET request = nullptr;
  bool head_ready = false;
  std::string raw_head;
  std::deque<std::string> pieces;
  std::size_t buffered = 0;
  bool finished = false;
  DWORD error = 0;  // with finished: why the round trip failed, 0 if it did not
  // Set by the caller.
  bool abandoned = false;
  bool closed = false;
  // The asynchronous call in flight, completed by the status callback.
  bool call_done = false;
  DWORD call_error = 0;
  DWORD call_count = 0;  // bytes available, or read
  // A read in flight fills `read_buf`; `handed` of its bytes have gone to
  // the queue already. With `early`, the bytes go as soon as WinHTTP starts
  // waiting for the next chunk (see readsCompleteAtTheNextChunk).
  bool reading = false;
  bool early = false;
  std::string read_buf;
  std::size_t handed = 0;
  // WinHTTP may call back until it reports the request handle closing: the
  // round trip keeps itself alive until then.
  std::shared_ptr<Attempt> self;

  // Closes the request handle once, from whichever side comes first.
  // Requires `mu` held; returns the handle to close outside the lock.
  HINTERNET takeRequest() {
    if (closed || request == nullptr) return nullptr;
    closed = true;
    return request;
  }
  void abandon() {
    HINTERNET h = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu);
      abandoned = true;
      h = takeRequest();
    }
    cv.notify_all();
    if (h != nullptr) WinHttpCloseHandle(h);
  }
  // Queues the bytes of the read in flight up to `n`. Requires `mu` held.
  void handOver(std::size_t n) {
    n = std::min(n, read_buf.size());
    if (n <= handed) return;
    pieces.push_back(read_buf.substr(handed, n - handed));
    buffered += n - handed;
    handed = n;
  }
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  auto* a = reinterpret_cast<Attempt*>(context);
  if (a == nullptr) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    std::shared_ptr<Attempt> last;
    {
      std::lock_guard<std::mutex> lock(a->mu);
      last = std::move(a->self);
    }
    return;  // `last` may end the round trip here, after the lock
  }
  {
    std::lock_guard<std::mutex> lock(a->mu);
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: a->call_done = true; break;
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        a->call_count = info != nullptr ? *static_cast<DWORD*>(info) : 0;
        a->call_done = true;
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        a->call_count = length;
        a->call_done = true;
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
        DWORD e = info != nullptr ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : 0;
        a->call_error = e != 0 ? e : ERROR_WINHTTP_INTERNAL_ERROR;
        a->call_done = true;
        break;
      }
      case WINHTTP_CALLBACK_STATUS_RECEIVING_RESPONSE:
        // During a read of what was announced available, the bytes are
        // copied before the wait for the next chunk begins.
        if (!a->reading || !a->early) return;
        a->handOver(a->read_buf.size());
        break;
      default: return;
    }
  }
  a->cv.notify_all();
}

std::wstring headerBlock(const Request& req) {
  std::string block;
  for (const auto& [k, v] : req.headers) block += k + ": " + v + "\r\n";
  if (!req.cookies.empty()) block += "Cookie: " + CookieHeader(req.cookies) + "\r\n";
  return widen(block);
}

bool isChunked(const std::string& raw_head) {
  ResponseHead head;
  ReadRawHead(raw_head, &head);
  std::string te = head.header("Transfer-Encoding");
  std::transform(te.begin(), te.end(), te.begin(), [](unsigned char c) { return std::tolower(c); });
  return te.find("chunked") != std::string::npos;
}

// The worker: sends the request, reads the head and the body into the
// queue, then closes what it opened. Each WinHTTP call completes on the
// status callback; the worker waits for it, or for the caller to leave.
void runAttempt(std::shared_ptr<Attempt> a, std::shared_ptr<Session> session, Request req, UrlParts u) {
  HINTERNET connect = nullptr;
  DWORD error = 0;
  auto failed = [&] {
    error = GetLastError();
    if (error == 0) error = ERROR_WINHTTP_INTERNAL_ERROR;
  };
  // Starts one call and waits for its completion; false ends the round
  // trip (`error` says why, 0 when the caller has left).
  auto call = [&](auto fn) {
    {
      std::lock_guard<std::mutex> lock(a->mu);
      if (a->abandoned) return false;
      a->call_done = false;
      a->call_error = 0;
      a->call_count = 0;
    }
    if (!fn()) {
      DWORD e = GetLastError();
      std::lock_guard<std::mutex> lock(a->mu);
      // Wine reports some failures both ways.
      error = a->call_done && a->call_error != 0 ? a->call_error : e;
      if (error == 0) error = ERROR_WINHTTP_INTERNAL_ERROR;
      return false;
    }
    std::unique_lock<std::mutex> lock(a->mu);
    a->cv.wait(lock, [&] { return a->call_done || a->abandoned; });
    if (!a->call_done) return false;
    error = a->call_error;
    return error == 0;
  };
  auto count = [&] {
    std::lock_guard<std::mutex> lock(a->mu);
    return a->call_count;
  };
  HINTERNET request = nullptr;
  [&] {
    connect = WinHttpConnect(session->handle, widen(u.host).c_str(), static_cast<INTERNET_PORT>(EffectivePort(u)), 0);
    if (connect == nullptr) return failed();
    DWORD flags = u.scheme == "https" ? WINHTTP_FLAG_SECURE : 0;
    request = WinHttpOpenRequest(connect, widen(req.method).c_str(), widen(u.target).c_str(), nullptr,
                                 WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (request == nullptr) return failed();
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(a.get());
    if (WinHttpSetStatusCallback(request, onStatus, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0) ==
            WINHTTP_INVALID_STATUS_CALLBACK ||
        !WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
      failed();
      WinHttpCloseHandle(request);
      request = nullptr;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(a->mu);
      a->self = a;
      a->request = request;
      if (a->abandoned) return;
    }
    // Redirects are followed by the caller; no cookie is remembered.
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    DWORD off = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
    if (req.compressed == Compressed::yes) {
      // Where the system cannot decode, nothing is asked for.
      DWORD all = WINHTTP_DECOMPRESSION_FLAG_ALL;
      WinHttpSetOption(request, WINHTTP_OPTION_DECOMPRESSION, &all, sizeof all);
    }
    // The caller keeps the overall time-out; here only the connection's.
    int connect_ms = static_cast<int>(std::min<long long>(req.connect_timeout.count(), INT32_MAX));
    WinHttpSetTimeouts(request, connect_ms, connect_ms, 0, 0);
    std::wstring headers = headerBlock(req);
    if (!headers.empty() &&
        !WinHttpAddRequestHeaders(request, headers.c_str(), static_cast<DWORD>(-1L),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return failed();
    }
    bool with_body = req.method != "GET";
    void* body = with_body && !req.body.empty() ? req.body.data() : WINHTTP_NO_REQUEST_DATA;
    DWORD body_len = with_body ? static_cast<DWORD>(req.body.size()) : 0;
    if (!call([&] {
          return WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, body_len, body_len, context);
        })) {
      return;
    }
    if (!call([&] { return WinHttpReceiveResponse(request, nullptr); })) return;
    DWORD size = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                             &size, WINHTTP_NO_HEADER_INDEX)) {
      return failed();
    }
    raw.resize(size / sizeof(wchar_t));
    const bool early = readsCompleteAtTheNextChunk() && isChunked(narrow(raw));
    {
      std::lock_guard<std::mutex> lock(a->mu);
      a->raw_head = narrow(raw);
      a->head_ready = true;
      a->early = early;
    }
    a->cv.notify_all();
    // Wine ends a chunked body whose last chunk it read with its error 122;
    // the body is whole then.
    auto ended = [&] {
      if (error == ERROR_INSUFFICIENT_BUFFER) error = 0;
    };
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(a->mu);
        a->cv.wait(lock, [&] { return a->abandoned || a->buffered < kMaxBuffered; });
      }
      // The count comes with the callback: the pointer stays null.
      if (!call([&] { return WinHttpQueryDataAvailable(request, nullptr); })) return ended();
      DWORD avail = count();
      if (avail == 0) return;
      {
        std::lock_guard<std::mutex> lock(a->mu);
        a->read_buf.assign(avail, '\0');
        a->handed = 0;
        a->reading = true;
      }
      bool ok = call([&] { return WinHttpReadData(request, a->read_buf.data(), avail, nullptr); });
      bool more = false;
      {
        std::lock_guard<std::mutex> lock(a->mu);
        a->reading = false;
        if (ok) {
          more = a->call_count > 0;
          a->handOver(a->call_count);
        }
      }
      a->cv.notify_all();
      if (!ok) return ended();
      if (!more) return;
    }
  }();
  HINTERNET to_close = nullptr;
  {
    std::lock_guard<std::mutex> lock(a->mu);
    a->finished = true;
    a->error = error;
    if (a->request == nullptr) {
      to_close = request;  // never published
    } else {
      to_close = a->takeRequest();
    }
  }
  a->cv.notify_all();
  if (to_close != nullptr) WinHttpCloseHandle(to_close);
  if (connect != nullptr) WinHttpCloseHandle(connect);
}

class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient() : session_(openSession()) {}

  Status Stream(const ContextPtr& ctx, const Request& req_in, Sink& sink) override {
    auto refused = [&req_in](Error e) { return fail(e.with_payload(ExchangeFailure{e.text(), 0, req_in.url})); };
    if (Status st = CheckRequest(req_in); !st) return refused(st.error());
    if (ctx) {
      if (auto e = ctx->err()) return ContextFailure(*e, 0, req_in.url);
    }
    if (session_->handle == nullptr) return refused(Error("http transport: WinHTTP is not available"));

    std::optional<Clock::time_point> expires;
    if (req_in.timeout.count() > 0) expires = Clock::now() + req_in.timeout;
    const auto started = Clock::now();
    Request req = req_in;
    int hops = 0;
    bool resent = false;
    for (;;) {
      auto before_head = [&](const std::string& reason) { return TransportFailure(req_in, false, reason, 0, req.url); };
      auto u = SplitUrl(req.url);
      if (!u) return before_head("URL rejected: Malformed input to a URL function");
      if (u->scheme != "http" && u->scheme != "https") {
        return before_head(fmt::format("Protocol \"{}\" not supported", u->scheme));
      }
      auto a = std::make_shared<Attempt>();
      std::thread(runAttempt, a, session_, req, *u).detach();
      // Wakes the wait below when the context ends.
      std::optional<ContextCallback> on_cancel;
      if (ctx) on_cancel.emplace(ctx, [a] {
        { std::lock_guard<std::mutex> lock(a->mu); }
        a->cv.notify_all();
      });
      enum class Stop { none, cancelled, timed_out, satisfied, aborted };
      Stop stop = Stop::none;
      bool hop = false;
      bool head_sent = false;
      ResponseHead head;
      std::unique_lock<std::mutex> lock(a->mu);
      for (;;) {
        if (ctx && ctx->done()) {
          stop = Stop::cancelled;
          break;
        }
        auto now = Clock::now();
        if (expires && now >= *expires) {
          stop = Stop::timed_out;
          break;
        }
        if (head_sent && sink.complete_by && now >= *sink.complete_by) {
          stop = Stop::satisfied;
          break;
        }
        if (a->head_ready && !head_sent) {
          ReadRawHead(a->raw_head, &head);
          head.url = req.url;
          int status = head.status;
          std::string location = head.header("Location");
          if (req.max_redirects > 0 && IsFollowedRedirect(status) && !location.empty()) {
            hop = true;
            break;
          }
          head_sent = true;
          lock.unlock();
          if (sink.on_head) sink.on_head(head);
          lock.lock();
          continue;
        }
        if (head_sent && !a->pieces.empty()) {
          std::string piece = std::move(a->pieces.front());
          a->pieces.pop_front();
          a->buffered -= piece.size();
          lock.unlock();
          a->cv.notify_all();
          bool more = !sink.on_body || sink.on_body(piece);
          lock.lock();
          if (!more) {
            stop = Stop::aborted;
            break;
          }
          continue;
        }
        if (a->finished && a->pieces.empty()) break;
        std::optional<Clock::time_point> wake = expires;
        if (head_sent && sink.complete_by && (!wake || *sink.complete_by < *wake)) wake = sink.complete_by;
        auto ready = [&] {
          return (ctx && ctx->done()) || (a->head_ready && !head_sent) || (head_sent && !a->pieces.empty()) ||
                 a->finished;
        };
        if (wake) {
          a->cv.wait_until(lock, *wake, ready);
        } else {
          a->cv.wait(lock, ready);
        }
      }
      bool finished = a->finished && a->pieces.empty() && stop == Stop::none;
      DWORD error = a->error;
      lock.unlock();
      on_cancel.reset();

      int status = head_sent ? head.status : 0;
      if (!finished) a->abandon();
      switch (stop) {
        case Stop::cancelled: {
          return ContextFailure(ctx->err().value_or(ErrCanceled), status, req.url);
        }
        case Stop::timed_out: {
          auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - started).count();
          std::string reason = fmt::format("Operation timed out after {} milliseconds", ms);
          return TransportFailure(req_in, head_sent, reason, status, req.url);
        }
        case Stop::satisfied: return {};
        case Stop::aborted: return ReaderAborted(status, req.url);
        case Stop::none: break;
      }
      // A kept-alive connection that the server has closed in the meantime
      // fails at once when it is reused, before any answer: as a reset, or,
      // when the close arrives as an empty read, as an invalid response. The
      // request goes out once more, on a fresh connection, as curl does; an
      // answer that is really malformed fails the same way the second time.
      if (finished && !head_sent && !resent &&
          (error == ERROR_WINHTTP_CONNECTION_ERROR || error == WSAECONNRESET ||
           error == ERROR_WINHTTP_INVALID_SERVER_RESPONSE)) {
        resent = true;
        continue;
      }
      if (finished && error != 0) {
        return TransportFailure(req_in, head_sent, reasonOf(error, *u), status, req.url);
      }
      if (head_sent) return {};
      if (!hop) return before_head("no response");
      if (hops >= req.max_redirects) {
        return before_head(fmt::format("Maximum ({}) redirects followed", req.max_redirects));
      }
      ++hops;
      req = NextHop(req, head.status, ResolveLocation(req.url, head.header("Location")));
    }
  }

 private:
  std::shared_ptr<Session> session_;
};

}  // namespace

std::shared_ptr<HttpClient> NewHttpClient(const ClientOptions&) { return std::make_shared<WinHttpClient>(); }

// Windows has no libcurl: the system's client takes every URL, so nothing
// ever needs the other backend, and asking for it gives the one there is.
bool NeedsCurl(std::string_view) { return false; }
std::shared_ptr<HttpClient> NewCurlClient(const ClientOptions& opts) { return NewHttpClient(opts); }

// WinHTTP is part of the system and mapped with the program: nothing to load.
void Preload() {}

}  // namespace quorrin::net
