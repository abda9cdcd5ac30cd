// The small client over POSIX sockets. Each exchange runs on the calling
// thread with non-blocking sockets and poll(); a pipe, written by the
// context's callback, wakes the poll at once when the context ends. Host
// names are resolved on a thread of their own, so that cancellation and
// the connect time-out hold while the resolver waits. Connections whose
// answer ended where its framing said are kept per host and port for the
// next exchange; a kept connection the server closed meanwhile costs one
// more attempt on a fresh connection.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "net/exchange.hpp"
#include "net/http_plain.hpp"
#include "util/strings.hpp"

namespace quorrin::net {

namespace {

using std::chrono::milliseconds;

// Upper bound in bytes (102400) on a response head still missing its blank line; readHead fails
// with "Too large response headers" once more is buffered, and the same bound limits chunked
// trailers.
constexpr std::size_t kMaxHead = 100 * 1024;
// Size of the stack buffer that fill() hands to recv, so one successful fill() appends at most 64
// KiB to in_.
constexpr std::size_t kReadSize = 64 * 1024;

#ifdef MSG_NOSIGNAL
// MSG_NOSIGNAL keeps a send on a socket the peer has closed from raising SIGPIPE; where it is
// missing, connect sets SO_NOSIGPIPE on the socket instead when the platform has it.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

// Adds O_NONBLOCK to the descriptor's existing status flags and marks it close-on-exec, so
// programs started with exec do not inherit it; the results of both fcntl calls are ignored.
void setNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Move-only owner of one descriptor, with -1 meaning none; declaring the move constructor removes
// the implicit copies, so a descriptor is closed exactly once, by reset or the destructor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    // Self-move guard: without it reset() would close the very descriptor about to be taken over.
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A pipe whose read end turns readable once; shared with the callbacks that
// may run after the exchange returned.
struct Wakeup {
  Fd r, w;
  // If pipe() fails both ends stay -1; poll ignores a negative descriptor, so such a Wakeup never
  // reports.
  Wakeup() {
    int p[2];
    if (::pipe(p) == 0) {
      setNonBlocking(p[0]);
      setNonBlocking(p[1]);
      r = Fd(p[0]);
      w = Fd(p[1]);
    }
  }
  // Writes one byte. Nothing ever reads the pipe, so after the first wake the read end stays
  // readable and every later wait on it returns at once; the write end is non-blocking, so a full
  // pipe cannot block the callback, and `(void)!` discards the result of write.
  void wake() const {
    char c = 1;
    if (w.get() >= 0) (void)!::write(w.get(), &c, 1);
  }
};

// A host name looked up on a thread of its own; the thread owns a share of
// this state, so an exchange that gives up does not wait for it.
struct Lookup {
  // The detached thread wakes this after storing its results under `mu`; resolve polls its read
  // end through connectWait.
  Wakeup done_signal;
  std::mutex mu;
  bool done = false;
  int rc = 0;
  addrinfo* found = nullptr;
  // Frees a result list that resolve never took: resolve clears `found` when it hands the list
  // over, so this only frees lists from lookups abandoned on a time-out or context end, whichever
  // owner drops the last share.
  ~Lookup() {
    if (found != nullptr) freeaddrinfo(found);
  }
};

// Why a wait ended.
enum class Woke { ready, context, timeout };

// A pooled connection; idle_since is stamped by PlainClient::keep and checked against
// max_idle_age_s by take.
struct Conn {
  Fd fd;
  Clock::time_point idle_since;
};

class PlainClient;

// One exchange: the request, its deadlines and the connection in use.
class Exchange {
 public:
  // The overall deadline exists only for a positive timeout, counted from construction; for
  // example, a 5000 ms timeout set at time T ends every wait at T+5 s. A zero timeout leaves
  // overall_ empty, meaning no limit.
  Exchange(PlainClient* client, const ContextPtr& ctx, const Request& req, Sink& sink)
      : client_(client), ctx_(ctx), req_(req), sink_(sink), started_(Clock::now()) {
    if (req.timeout.count() > 0) overall_ = started_ + req.timeout;
  }

  Status run();

 private:
  // A failure with an empty reason and `context` false is the marker timedOut returns when the
  // reader's complete_by has passed; readBody's `ended` turns it into success.
  struct Failure {
    std::string reason;
    bool context = false;  // the context ended: its own error
    bool retry = false;    // a kept connection was found closed before any answer
  };
  using Step = tl::expected<void, Failure>;

  Step connect(const PlainUrl& url, bool reuse);
  // On success *found owns an addrinfo list the caller must free; *keep receives the lookup's
  // shared state when a thread was used.
  Step resolve(const PlainUrl& url, addrinfo** found, std::shared_ptr<Lookup>* keep);
  // Waits for `fd` within the connect time-out; `phase` ("Resolving",
  // "Connection") names the step that ran out of time.
  Step connectWait(int fd, short events, const char* phase);
  Step send(std::string_view bytes);
  Step readHead(ResponseHead* head, bool* keep_alive);
  // Reads the body by its framing, handing each piece to `deliver`; false
  // from `deliver` stops (the connection is not kept).
  Step readBody(const ResponseHead& head, bool no_body, bool* kept, const std::function<bool(std::string_view)>& deliver);
  Step fill();  // more bytes into in_; EOF sets eof_
  // Polls `fd` for `events` together with the wakeup pipe until ready, the context ends, or
  // `until` passes; an empty `until` waits without limit.
  Woke wait(int fd, short events, std::optional<Clock::time_point> until);
  std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a) const;
  Failure timedOut() const;
  std::string requestBytes(const PlainUrl& url, const Request& r) const;

  PlainClient* client_;
  // References into the caller of Stream, which owns this Exchange on its stack; ctx_ may be null,
  // and wait and run check it before use.
  const ContextPtr& ctx_;
  const Request& req_;
  Sink& sink_;
  Clock::time_point started_;
  std::optional<Clock::time_point> overall_;
  // Shared so the context callback, holding its own copy, can still write to the pipe if it fires
  // after this Exchange is gone.
  std::shared_ptr<Wakeup> wakeup_ = std::make_shared<Wakeup>();
  Conn conn_;
  // True when conn_ came from the pool; only then are a send failure or an empty reply marked
  // retryable.
  bool reused_ = false;
  std::string in_;      // received, not yet consumed
  bool eof_ = false;
  // Feeds timedOut's message; readBody resets both at its start, and body_expected_ is set only
  // for a Content-Length body.
  std::size_t body_received_ = 0;
  std::optional<std::size_t> body_expected_;
  // Guarantees on_head runs at most once per exchange, and tells TransportFailure whether the
  // reader has seen a head.
  bool head_sent_ = false;
  bool satisfied_ = false;  // the reader's complete_by passed
};

class PlainClient final : public HttpClient {
 public:
  PlainClient(ClientOptions opts, std::function<std::shared_ptr<HttpClient>()> fallback)
      : opts_(opts), make_fallback_(std::move(fallback)) {}

  // Refuses a bad request or an already ended context before any network work, then runs the whole
  // exchange, redirects included, on the calling thread.
  Status Stream(const ContextPtr& ctx, const Request& req, Sink& sink) override {
    if (Status st = CheckRequest(req); !st) {
      return fail(st.error().with_payload(ExchangeFailure{st.error().text(), 0, req.url}));
    }
    if (ctx) {
      if (auto e = ctx->err()) return ContextFailure(*e, 0, req.url);
    }
    Exchange x(this, ctx, req, sink);
    return x.run();
  }

  // Builds the TLS client on first use under mu_; every later call returns the same instance.
  HttpClient& fallback() {
    std::lock_guard lock(mu_);
    if (!fallback_) fallback_ = make_fallback_();
    return *fallback_;
  }

  // Pops from the back, so the most recently kept connection is tried first. Each popped
  // connection that is too old or not quiet is dropped, its Fd closing it, and the next one is
  // tried. For example, with max_idle_age_s 90 a connection idle for 100 s is closed. The total
  // count drops for every pop.
  std::optional<Conn> take(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = idle_.find(key);
    if (it == idle_.end()) return std::nullopt;
    auto& list = it->second;
    while (!list.empty()) {
      Conn c = std::move(list.back());
      list.pop_back();
      --idle_count_;
      bool fresh = Clock::now() - c.idle_since < std::chrono::seconds(opts_.max_idle_age_s);
      // Readable while idle: the server closed it (or sent what nobody asked for).
      pollfd p{c.fd.get(), POLLIN, 0};
      // A zero-timeout poll returns 0 only when nothing is pending; a hang-up or error is reported
      // even though only POLLIN was asked for.
      if (fresh && ::poll(&p, 1, 0) == 0) return c;
    }
    return std::nullopt;
  }

  // When the pool already holds max_idle_connections across all hosts, `c` goes out of scope here
  // and its socket is closed.
  void keep(const std::string& key, Conn c) {
    std::lock_guard lock(mu_);
    if (idle_count_ >= opts_.max_idle_connections) return;
    c.idle_since = Clock::now();
    idle_[key].push_back(std::move(c));
    ++idle_count_;
  }

  const ClientOptions& options() const { return opts_; }

 private:
  ClientOptions opts_;
  std::function<std::shared_ptr<HttpClient>()> make_fallback_;
  std::mutex mu_;
  std::shared_ptr<HttpClient> fallback_;
  // Keyed by connKey; the vectors act as stacks, and idle_count_ totals them across all keys.
  std::map<std::string, std::vector<Conn>> idle_;
  long idle_count_ = 0;
};

// Pool key made of host and port separated by a space, e.g. "example.org 8080".
std::string connKey(const PlainUrl& u) { return u.host + " " + std::to_string(u.port); }

// Case-insensitive match of one comma-separated entry after trimming; for example, "keep-alive,
// Close" contains "close".
bool hasToken(std::string_view list, std::string_view token) {
  for (const auto& part : split(list, ",")) {
    if (iequals(trim(part), token)) return true;
  }
  return false;
}

// Soonest of the overall deadline, `a`, and the reader's complete_by; empty only when none is set.
std::optional<Clock::time_point> Exchange::earliest(std::optional<Clock::time_point> a) const {
  std::optional<Clock::time_point> t = overall_;
  if (a && (!t || *a < *t)) t = a;
  if (sink_.complete_by && (!t || *sink_.complete_by < *t)) t = sink_.complete_by;
  return t;
}

// Checks the context on every round, so a context already ended before the pipe was written is
// still seen.
Woke Exchange::wait(int fd, short events, std::optional<Clock::time_point> until) {
  for (;;) {
    if (ctx_ && ctx_->done()) return Woke::context;
    int timeout = -1;
    if (until) {
      // Rounding up keeps a deadline 0.4 ms away from becoming a zero-timeout busy poll: it waits
      // 1 ms, and the next round returns timeout once `left` reaches 0. The cap of 2^30 ms keeps
      // the value within int.
      auto left = std::chrono::ceil<milliseconds>(*until - Clock::now()).count();
      if (left <= 0) return Woke::timeout;
      timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    pollfd p[2] = {{fd, events, 0}, {wakeup_->r.get(), POLLIN, 0}};
    int n = ::poll(p, 2, timeout);
    if (n < 0 && errno == EINTR) continue;
    // The pipe is checked before `fd`, so a context end wins over readiness arriving in the same
    // poll.
    if (p[1].revents != 0) return Woke::context;
    if (n > 0) return Woke::ready;
  }
}

// Past the reader's complete_by this returns the empty-reason marker instead of a message.
// Otherwise the message gives elapsed time and bytes, e.g. "with 300 out of 1000 bytes received"
// when Content-Length said 1000.
Exchange::Failure Exchange::timedOut() const {
  if (sink_.complete_by && Clock::now() >= *sink_.complete_by) return {"", false, false};
  auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - started_).count();
  if (body_expected_) {
    return {fmt::format("Operation timed out after {} milliseconds with {} out of {} bytes received", ms,
                        body_received_, *body_expected_)};
  }
  return {fmt::format("Operation timed out after {} milliseconds with {} bytes received", ms, body_received_)};
}

// The connect deadline counts from the exchange's start, so resolving and every address tried
// share it; with connect_timeout 2 s, a lookup taking 1.5 s leaves 0.5 s for connecting. When the
// overall deadline is what passed, its message is used instead.
Exchange::Step Exchange::connectWait(int fd, short events, const char* phase) {
  std::optional<Clock::time_point> connect_by;
  if (req_.connect_timeout.count() > 0) connect_by = started_ + req_.connect_timeout;
  switch (wait(fd, events, earliest(connect_by))) {
    case Woke::context:
      return tl::unexpected(Failure{"", true});
    case Woke::timeout: {
      if (overall_ && Clock::now() >= *overall_) return tl::unexpected(timedOut());
      auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - started_).count();
      return tl::unexpected(Failure{fmt::format("{} timed out after {} milliseconds", phase, ms)});
    }
    case Woke::ready:
      break;
  }
  return {};
}

// The first getaddrinfo accepts only a numeric address and port, so it answers at once without the
// network; any other name goes to a detached thread that holds copies of host, port and hints and
// a share of the Lookup, so the thread may outlive this exchange.
Exchange::Step Exchange::resolve(const PlainUrl& url, addrinfo** found, std::shared_ptr<Lookup>* keep) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  std::string port = std::to_string(url.port);
  // A numeric address needs no lookup thread.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  if (getaddrinfo(url.host.c_str(), port.c_str(), &hints, found) == 0) return {};
  auto lookup = std::make_shared<Lookup>();
  // AI_ADDRCONFIG returns only address families this host has configured.
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  std::thread([lookup, host = url.host, port, hints] {
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    std::lock_guard lock(lookup->mu);
    lookup->rc = rc;
    lookup->found = res;
    lookup->done = true;
    lookup->done_signal.wake();
  }).detach();
  // `done` and the results are stored under the lock before wake(), so once the pipe is readable
  // the lock below sees them complete.
  if (auto r = connectWait(lookup->done_signal.r.get(), POLLIN, "Resolving"); !r) return r;
  std::lock_guard lock(lookup->mu);
  if (lookup->rc != 0 || lookup->found == nullptr) {
    return tl::unexpected(Failure{"Could not resolve host: " + url.host});
  }
  *found = lookup->found;
  // Clearing `found` moves ownership to the caller so ~Lookup does not free the list.
  lookup->found = nullptr;
  *keep = lookup;
  return {};
}

// With `reuse`, a pooled connection skips resolution and connecting. Otherwise each address is
// tried in order: a socket or connect error moves on to the next, but a time-out or context end
// returns at once without trying the rest.
Exchange::Step Exchange::connect(const PlainUrl& url, bool reuse) {
  if (auto kept = reuse ? client_->take(connKey(url)) : std::nullopt) {
    conn_ = std::move(*kept);
    reused_ = true;
    return {};
  }
  reused_ = false;
  addrinfo* found = nullptr;
  std::shared_ptr<Lookup> lookup;
  if (auto r = resolve(url, &found, &lookup); !r) return r;
  // Frees the address list on every return path, success included.
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(found, freeaddrinfo);
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    Fd fd(::socket(a->ai_family, a->ai_socktype, a->ai_protocol));
    if (fd.get() < 0) continue;
    setNonBlocking(fd.get());
#ifdef SO_NOSIGPIPE
    int one_ns = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_NOSIGPIPE, &one_ns, sizeof one_ns);
#endif
    int rc = ::connect(fd.get(), a->ai_addr, a->ai_addrlen);
    // A non-blocking connect normally returns EINPROGRESS; an immediate success such as loopback
    // skips the wait.
    if (rc != 0 && errno != EINPROGRESS) continue;
    if (rc != 0) {
      if (auto r = connectWait(fd.get(), POLLOUT, "Connection"); !r) return r;
      int err = 0;
      socklen_t len = sizeof err;
      // Once writable, SO_ERROR holds the outcome of the pending connect; any error tries the next
      // address, and the Fd closes the failed socket.
      if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) continue;
    }
    int one = 1;
    // No Nagle delay for small requests. Keep-alive probes start after keepalive_s idle seconds
    // and repeat every keepalive_s seconds where TCP_KEEPIDLE exists; with TCP_KEEPALIVE only the
    // idle time is set.
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd.get(), SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    int idle = static_cast<int>(client_->options().keepalive_s);
#ifdef TCP_KEEPIDLE
    setsockopt(fd.get(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd.get(), IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof idle);
#elif defined(TCP_KEEPALIVE)
    setsockopt(fd.get(), IPPROTO_TCP, TCP_KEEPALIVE, &idle, sizeof idle);
#endif
    conn_.fd = std::move(fd);
    return {};
  }
  auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - started_).count();
  return tl::unexpected(Failure{
      fmt::format("Failed to connect to {} port {} after {} ms: Couldn't connect to server", url.host, url.port, ms)});
}

// Loops until every byte is out, advancing past partial sends. When the socket buffer is full it
// waits for writability under the overall deadline and complete_by only. Any other result fails,
// retryable only on a pooled connection.
Exchange::Step Exchange::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(conn_.fd.get(), bytes.data(), bytes.size(), kSendFlags);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      switch (wait(conn_.fd.get(), POLLOUT, earliest(std::nullopt))) {
        case Woke::context:
          return tl::unexpected(Failure{"", true});
        case Woke::timeout:
          return tl::unexpected(timedOut());
        case Woke::ready:
          continue;
      }
    }
    return tl::unexpected(Failure{std::string("Send failure: ") + std::strerror(errno), false, reused_});
  }
  return {};
}

// One recv per successful call. End of stream is not a failure: it sets eof_ and returns success,
// and callers check eof_ before filling again.
Exchange::Step Exchange::fill() {
  char buf[kReadSize];
  for (;;) {
    ssize_t n = ::recv(conn_.fd.get(), buf, sizeof buf, 0);
    if (n > 0) {
      in_.append(buf, static_cast<std::size_t>(n));
      return {};
    }
    if (n == 0) {
      eof_ = true;
      return {};
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return tl::unexpected(Failure{std::string("Recv failure: ") + std::strerror(errno), false, false});
    }
    switch (wait(conn_.fd.get(), POLLIN, earliest(std::nullopt))) {
      case Woke::context:
        return tl::unexpected(Failure{"", true});
      case Woke::timeout:
        return tl::unexpected(timedOut());
      case Woke::ready:
        break;
    }
  }
}

// Accepts a head ending in CRLF CRLF or in bare LF LF. `any` records that some head, such as an
// interim 1xx, was already parsed, so a close after it is not reported as an empty reply. A retry
// is marked only when a pooled connection produced no byte at all.
Exchange::Step Exchange::readHead(ResponseHead* head, bool* keep_alive) {
  bool any = false;
  for (;;) {
    std::size_t end = in_.find("\r\n\r\n");
    std::size_t sep = 4;
    if (end == std::string::npos) {
      end = in_.find("\n\n");
      sep = 2;
    }
    if (end == std::string::npos) {
      if (in_.size() > kMaxHead) return tl::unexpected(Failure{"Too large response headers"});
      if (eof_) {
        if (!any && in_.empty()) {
          // A kept connection closed by the server as the request went out.
          return tl::unexpected(Failure{"Empty reply from server", false, reused_});
        }
        return tl::unexpected(Failure{"transfer closed with outstanding read data remaining"});
      }
      if (auto r = fill(); !r) {
        if (reused_ && !any && in_.empty()) r.error().retry = true;
        return r;
      }
      continue;
    }
    any = true;
    std::string_view text(in_.data(), end);
    ResponseHead h;
    auto lines = split(text, "\n");
    std::string first = lines.empty() ? "" : lines[0];
    // Any first line not starting with "HTTP/1." is refused with the HTTP/0.9 message.
    if (!first.starts_with("HTTP/1.") || !ReadStatusLine(first, &h)) {
      return tl::unexpected(Failure{"Received HTTP/0.9 when not allowed"});
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
      std::string_view line = lines[i];
      while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      auto colon = line.find(':');
      // Lines without a colon or with an empty name are skipped; names keep their case, and
      // repeated headers are kept in order.
      if (colon == std::string_view::npos || colon == 0) continue;
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      h.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    // Consumes the head and its separator; bytes after it stay in in_ as the start of the body or
    // of the next head.
    in_.erase(0, end + sep);
    // Interim answers (100 Continue, 103 Early Hints) come before the real one.
    if (h.status >= 100 && h.status < 200) continue;
    *keep_alive = first.starts_with("HTTP/1.1") && !hasToken(h.header("Connection"), "close");
    *head = std::move(h);
    return {};
  }
}

// Framing is chosen in order: no body, chunked, Content-Length, else the body runs to the end of
// the connection. *kept becomes true only when the body ended exactly where its framing said. A
// `give` returning false ends with success and *kept false.
Exchange::Step Exchange::readBody(const ResponseHead& head, bool no_body, bool* kept,
                                  const std::function<bool(std::string_view)>& deliver) {
  *kept = false;
  body_received_ = 0;
  body_expected_.reset();
  auto give = [&](std::string_view bytes) {
    body_received_ += bytes.size();
    if (bytes.empty()) return true;
    if (!deliver(bytes)) return false;
    if (sink_.complete_by && Clock::now() >= *sink_.complete_by) {
      satisfied_ = true;
      return false;
    }
    return true;
  };
  // A wait that ran into the reader's complete_by is no failure.
  auto ended = [&](Step r) -> Step {
    if (!r && !r.error().context && r.error().reason.empty()) satisfied_ = true;
    return satisfied_ ? Step{} : r;
  };
  if (no_body) {
    *kept = true;
    return {};
  }
  std::string te = head.header("Transfer-Encoding");
  // Chunked framing wins when Content-Length is also present.
  if (!te.empty() && hasToken(te, "chunked")) {
    for (;;) {
      std::size_t eol;
      while ((eol = in_.find('\n')) == std::string::npos) {
        // A chunk-size line still missing its LF after 4096 bytes is refused.
        if (in_.size() > 4096) return tl::unexpected(Failure{"invalid chunk size"});
        if (eof_) return tl::unexpected(Failure{"transfer closed with outstanding read data remaining"});
        if (auto r = fill(); !r) return ended(r);
      }
      std::string_view line(in_.data(), eol);
      std::size_t size = 0, digits = 0;
      // Reads leading hex digits and stops at the first other character, so chunk extensions and
      // the CR are ignored; "1a;x=y\r" gives 26. At most 15 digits keeps the size below 16^15,
      // which fits a 64-bit size_t.
      for (char c : line) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0) break;
        if (++digits > 15) return tl::unexpected(Failure{"invalid chunk size"});
        size = size * 16 + static_cast<std::size_t>(v);
      }
      if (digits == 0) return tl::unexpected(Failure{"invalid chunk size"});
      in_.erase(0, eol + 1);
      // A zero-size chunk ends the body; trailer lines are read and discarded up to an empty LF or
      // CRLF line.
      if (size == 0) {
        // Trailers, up to the empty line.
        for (;;) {
          while ((eol = in_.find('\n')) == std::string::npos) {
            if (in_.size() > kMaxHead) return tl::unexpected(Failure{"Too large response headers"});
            if (eof_) return tl::unexpected(Failure{"transfer closed with outstanding read data remaining"});
            if (auto r = fill(); !r) return ended(r);
          }
          bool blank = eol == 0 || (eol == 1 && in_[0] == '\r');
          in_.erase(0, eol + 1);
          if (blank) break;
        }
        *kept = true;
        return {};
      }
      // A chunk that spans several reads reaches the reader as several pieces.
      while (size > 0) {
        if (in_.empty()) {
          if (eof_) return tl::unexpected(Failure{"transfer closed with outstanding read data remaining"});
          if (auto r = fill(); !r) return ended(r);
          continue;
        }
        std::size_t n = std::min(size, in_.size());
        std::string piece = in_.substr(0, n);
        in_.erase(0, n);
        size -= n;
        if (!give(piece)) return {};
      }
      // The CRLF after the chunk's data.
      while (in_.size() < 2 && !eof_) {
        if (auto r = fill(); !r) return ended(r);
      }
      if (in_.starts_with("\r\n")) {
        in_.erase(0, 2);
      } else if (in_.starts_with("\n")) {
        in_.erase(0, 1);
      } else {
        return tl::unexpected(Failure{eof_ ? "transfer closed with outstanding read data remaining" : "invalid chunk size"});
      }
    }
  }
  std::string cl = head.header("Content-Length");
  if (!cl.empty()) {
    std::size_t length = 0;
    // At most 18 decimal digits keeps the value below 10^18, so stoull cannot overflow; signs,
    // spaces and lists such as "1,2" are refused. "0" gives an empty body.
    if (cl.size() > 18 || cl.find_first_not_of("0123456789") != std::string::npos) {
      return tl::unexpected(Failure{"Invalid Content-Length: " + cl});
    }
    length = std::stoull(cl);
    body_expected_ = length;
    std::size_t left = length;
    for (;;) {
      std::size_t n = std::min(left, in_.size());
      if (n > 0) {
        std::string piece = in_.substr(0, n);
        in_.erase(0, n);
        left -= n;
        if (!give(piece)) return {};
      }
      if (left == 0) break;
      // For example, a length of 1000 with 700 bytes before the close gives "transfer closed with
      // 300 bytes remaining to read".
      if (eof_) return tl::unexpected(Failure{fmt::format("transfer closed with {} bytes remaining to read", left)});
      if (auto r = fill(); !r) return ended(r);
    }
    *kept = in_.empty();
    return {};
  }
  // No framing: the body runs to the end of the connection.
  for (;;) {
    if (!in_.empty()) {
      // The moved-from string is cleared so in_ is surely empty for the next fill().
      std::string piece = std::move(in_);
      in_.clear();
      if (!give(piece)) return {};
    }
    if (eof_) return {};
    if (auto r = fill(); !r) return ended(r);
  }
}

// Every method except GET carries a Content-Length, even for an empty body (HEAD and DELETE
// included). The caller's Content-Length and Transfer-Encoding are always dropped. Because `given`
// ignores values, a Host header with an empty value suppresses Host entirely.
std::string Exchange::requestBytes(const PlainUrl& url, const Request& r) const {
  bool has_body = r.method != "GET";
  auto given = [&r](std::string_view name) {
    return std::any_of(r.headers.begin(), r.headers.end(), [&](const auto& h) { return iequals(h.first, name); });
  };
  std::string out = r.method + " " + url.target + " HTTP/1.1\r\n";
  if (!given("Host")) out += "Host: " + url.authority() + "\r\n";
  if (!given("Accept")) out += "Accept: */*\r\n";
  for (const auto& [k, v] : r.headers) {
    // An empty value removes a header, as it does for libcurl.
    if (v.empty() || iequals(k, "Content-Length") || iequals(k, "Transfer-Encoding")) continue;
    out += k + ": " + v + "\r\n";
  }
  if (!r.cookies.empty()) out += "Cookie: " + CookieHeader(r.cookies) + "\r\n";
  if (has_body) {
    if (!given("Content-Type")) out += "Content-Type: application/x-www-form-urlencoded\r\n";
    out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  }
  out += "\r\n";
  if (has_body) out += r.body;
  return out;
}

// The context callback holds a copy of wakeup_ and writes the pipe when the context ends. Each
// round of the outer loop handles one URL of the redirect chain.
Status Exchange::run() {
  std::optional<ContextCallback> on_end;
  if (ctx_) on_end.emplace(ctx_, [w = wakeup_] { w->wake(); });

  Request cur = req_;
  std::string cur_url = req_.url;
  int redirects = 0;
  for (;;) {
    auto url = ParsePlainUrl(cur_url);
    if (url && url->scheme == "https") {
      // The rest of the way over TLS.
      cur.url = cur_url;
      cur.max_redirects = req_.max_redirects - redirects;
      if (req_.timeout.count() > 0) {
        // overall_ is always set when timeout is positive. The remainder goes to the TLS client,
        // at least 1 ms so it never gets 0, which means no limit; for example, 10 s with 4 s
        // elapsed leaves 6 s, and 1 of 5 redirects used leaves 4.
        cur.timeout = std::max(milliseconds(1), std::chrono::duration_cast<milliseconds>(*overall_ - Clock::now()));
      }
      return client_->fallback().Stream(ctx_, cur, sink_);
    }
    // Failures here come before any head reached the reader, so head_sent is false and the status
    // 0.
    auto failed = [&](const Failure& f) -> Status {
      if (f.context) return ContextFailure(ctx_->err().value_or(ErrCanceled), 0, cur_url);
      return TransportFailure(req_, false, f.reason, 0, cur_url);
    };
    if (!url) {
      std::string scheme = SchemeOf(cur_url);
      return failed(Failure{scheme.empty() || scheme == "http" ? "URL using bad/illegal format or missing URL"
                                                               : "Protocol \"" + scheme + "\" not supported"});
    }
    ResponseHead head;
    bool keep_alive = false;
    // At most two attempts: the first may use a pooled connection; if that fails before any answer
    // with `retry` set, the second always connects afresh. Connect failures are never retried.
    for (int attempt = 0;; ++attempt) {
      in_.clear();
      eof_ = false;
      if (auto r = connect(*url, attempt == 0); !r) return failed(r.error());
      Step sent = send(requestBytes(*url, cur));
      if (sent) sent = readHead(&head, &keep_alive);
      if (sent) break;
      conn_.fd.reset();
      if (sent.error().retry && attempt == 0) continue;
      return failed(sent.error());
    }
    head.url = cur_url;
    // No body for HEAD, 204 or 304, whatever the headers say.
    bool no_body = cur.method == "HEAD" || head.status == 204 || head.status == 304;
    std::string location = head.header("Location");
    // Redirects are followed only when cur.max_redirects is positive, the status is 3xx other than
    // 304, and Location is set. With max_redirects 3, the fourth redirect fails with "Maximum (3)
    // redirects followed".
    bool redirect = cur.max_redirects > 0 && head.status / 100 == 3 && !location.empty() && head.status != 304;
    if (redirect) {
      if (redirects >= req_.max_redirects) {
        return failed(Failure{fmt::format("Maximum ({}) redirects followed", req_.max_redirects)});
      }
      bool kept = false;
      // The redirect's body is read and discarded so that its connection can go back to the pool;
      // the reader sees neither this head nor its body.
      if (auto r = readBody(head, no_body, &kept, [](std::string_view) { return true; }); r && kept && keep_alive) {
        client_->keep(connKey(*url), std::move(conn_));
      }
      conn_.fd.reset();
      std::string next = ResolveLocation(*url, location);
      auto to = ParsePlainUrl(next);
      // Credentials stay with the host they were meant for.
      if (!to || to->scheme != url->scheme || to->host != url->host || to->port != url->port) {
        std::erase_if(cur.headers, [](const auto& h) { return iequals(h.first, "Authorization"); });
        cur.cookies.clear();
      }
      // A POST answered with 301, 302 or 303 is followed by a GET, as browsers do.
      if (head.status == 303 || ((head.status == 301 || head.status == 302) && cur.method == "POST")) {
        // 303 turns any method but HEAD into GET; 301 and 302 do so only for POST. The body and
        // Content-Type go, other headers stay.
        if (cur.method != "HEAD") cur.method = "GET";
        cur.body.clear();
        std::erase_if(cur.headers, [](const auto& h) { return iequals(h.first, "Content-Type"); });
      }
      cur_url = next;
      ++redirects;
      continue;
    }

    // Only the final answer's head reaches ParseCookies; redirect answers skip it.
    ParseCookies(&head);
    // The head is handed over lazily, before the first body piece or at the end, so a body failure
    // before any byte reports to TransportFailure that no head was seen.
    auto sendHead = [&] {
      if (head_sent_) return;
      head_sent_ = true;
      if (sink_.on_head) sink_.on_head(head);
    };
    bool aborted = false;
    bool kept = false;
    Step body = readBody(head, no_body, &kept, [&](std::string_view bytes) {
      sendHead();
      if (sink_.on_body && !sink_.on_body(bytes)) {
        aborted = true;
        return false;
      }
      return true;
    });
    // Pooled only when the body ended by its framing without the reader stopping it, complete_by
    // passing, or the server refusing keep-alive.
    if (body && !aborted && !satisfied_ && kept && keep_alive) client_->keep(connKey(*url), std::move(conn_));
    conn_.fd.reset();
    if (!body) {
      if (body.error().context) return ContextFailure(ctx_->err().value_or(ErrCanceled), head.status, cur_url);
      return TransportFailure(req_, head_sent_, body.error().reason, head.status, cur_url);
    }
    if (aborted) return ReaderAborted(head.status, cur_url);
    // Covers empty bodies: the reader gets the head even when no piece was delivered.
    sendHead();
    return {};
  }
}

}  // namespace

// The fallback factory is called at most once, on the first https URL this client meets.
std::shared_ptr<HttpClient> NewPlainClient(const ClientOptions& opts,
                                           std::function<std::shared_ptr<HttpClient>()> fallback) {
  return std::make_shared<PlainClient>(opts, std::move(fallback));
}

}  // namespace quorrin::net
