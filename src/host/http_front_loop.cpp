// The browser host's connection loop: one poll over the listening socket
// and every waiting connection, non-blocking sockets throughout (the
// socket calls themselves: front_socket_*.cpp).
#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "host/front_socket.hpp"
#include "host/http_front.hpp"
#include "util/strings.hpp"

namespace quorrin::host {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kLinger = 2s;
constexpr auto kStopGrace = 1s;
constexpr size_t kLingerBytes = 256u << 20;
// Out of descriptors with nothing to close: accepting pauses this long.
constexpr auto kAcceptPause = 100ms;

int poll_ms(std::chrono::steady_clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms < 0) return 0;
  return ms > 1000 ? 1000 : static_cast<int>(ms) + 1;
}

struct Conn {
  enum class State { Idle, Head, Linger };
  sock::Handle fd = sock::kNone;
  State state = State::Idle;
  std::string buf;  // received, not yet consumed
  size_t head_len = 0;
  size_t lingered = 0;
  Clock::time_point since;
  Clock::time_point deadline;

  ~Conn() { sock::close(fd); }
};

// A request's body from its socket: the bytes the loop already read come
// first. Each read must progress within `read_timeout`, the whole body
// within `body_timeout`.
class ConnBody final : public BodyReader {
 public:
  ConnBody(Conn& c, const RequestHead& head, const FrontOptions& o) : c_(c), o_(o) {
    std::string te = head.header("Transfer-Encoding");
    std::string cl = head.header("Content-Length");
    expect_continue_ = iequals(trim_view(head.header("Expect")), "100-continue");
    if (!te.empty()) {
      framing_ = iequals(trim_view(te), "chunked") ? Framing::Chunked : Framing::Bad;
    } else if (!cl.empty()) {
      auto [p, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), left_);
      framing_ = ec != std::errc() || p != cl.data() + cl.size() ? Framing::Bad
                 : left_ == 0                                     ? Framing::None
                                                                  : Framing::Length;
    }
  }

  bool Read(const std::function<bool(std::string_view)>& sink) override {
    if (framing_ == Framing::None) return true;
    if (framing_ == Framing::Bad || started_) return false;
    started_ = true;
    if (expect_continue_ && pos_ == c_.buf.size()) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      if (!sock::send_all(c_.fd, kContinue, o_.write_timeout)) return false;
    }
    char buf[65536];
    for (;;) {
      size_t want = framing_ == Framing::Length ? static_cast<size_t>(std::min<uint64_t>(left_, sizeof buf)) : sizeof buf;
      long n = pull(buf, want);
      if (n <= 0) return false;
      std::string_view got(buf, static_cast<size_t>(n));
      body_bytes_ += got.size();
      if (framing_ == Framing::Length) {
        left_ -= got.size();
        if (!sink(got)) return false;
        if (left_ == 0) return done_ = true;
        continue;
      }
      size_t used = 0;
      auto step = chunks_.Feed(got, used, sink);
      if (step == ChunkDecoder::Step::Done) {
        tail_.assign(got.substr(used));  // the next request's first bytes
        return done_ = true;
      }
      if (step != ChunkDecoder::Step::More) return false;
    }
  }

  // The whole body was read (or there was none): the connection can
  // carry the next request.
  bool complete() const { return framing_ == Framing::None || done_; }
  size_t body_bytes() const { return body_bytes_; }
  std::string leftover() const { return c_.buf.substr(pos_) + tail_; }

 private:
  enum class Framing { None, Length, Chunked, Bad };

  long pull(char* ptr, size_t size) {
    if (pos_ < c_.buf.size()) {
      size_t k = std::min(size, c_.buf.size() - pos_);
      std::memcpy(ptr, c_.buf.data() + pos_, k);
      pos_ += k;
      return static_cast<long>(k);
    }
    for (;;) {
      sock::Io io = sock::recv(c_.fd, ptr, size);
      if (io.n >= 0) return io.n;
      if (!io.again) return -1;
      auto left = std::min<Clock::duration>(o_.read_timeout, body_deadline_ - Clock::now());
      if (left <= Clock::duration::zero()) return -1;
      if (!sock::wait(c_.fd, false, std::chrono::duration_cast<std::chrono::milliseconds>(left))) return -1;
    }
  }

  Conn& c_;
  const FrontOptions& o_;
  Clock::time_point body_deadline_ = Clock::now() + o_.body_timeout;
  Framing framing_ = Framing::None;
  bool expect_continue_ = false;
  bool started_ = false;
  bool done_ = false;
  uint64_t left_ = 0;
  ChunkDecoder chunks_;
  size_t pos_ = c_.head_len;  // the head was parsed by the loop
  size_t body_bytes_ = 0;
  std::string tail_;
};

// Workers started as requests need them, up to `max`; `shutdown` lets
// them finish what is queued and joins them.
class WorkerPool {
 public:
  explicit WorkerPool(size_t max) : max_(max > 0 ? max : 1) {}
  ~WorkerPool() { shutdown(); }

  void enqueue(std::function<void()> job) {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    // More jobs waiting than threads waiting for them: one more thread.
    if (jobs_.size() > idle_ && threads_.size() < max_) threads_.emplace_back([this] { run(); });
    else cv_.notify_one();
  }

  void shutdown() {
    {
      std::lock_guard lock(mu_);
      if (stop_) return;
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();  // no enqueue after stop: threads_ stays
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;  // stopping, nothing left
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  size_t max_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stop_ = false;
};

struct StreamState {
  sock::Handle fd = sock::kNone;
  std::atomic<bool> ending{false};
};

class FdStreamWriter final : public StreamWriter {
 public:
  // `head` (the response's status line and headers) goes out with the
  // first write, not before: a client that has seen the stream open may
  // rely on the server having taken its starting point in the event log,
  // which the stream's handler does before its first write.
  FdStreamWriter(StreamState& s, const FrontOptions& o, const std::atomic<bool>& stopping, std::string head)
      : s_(s), o_(o), stopping_(stopping), head_(std::move(head)) {}
  bool Write(std::string_view data) override {
    if (failed_) return false;
    if (data.empty() && !head_.empty()) return send_head();
    if (data.empty()) return true;
    std::string chunk = std::move(head_);
    head_.clear();
    chunk += fmt::format("{:x}\r\n", data.size());
    chunk.append(data);
    chunk += "\r\n";
    if (!sock::send_all(s_.fd, chunk, o_.stall_timeout)) failed_ = true;
    return !failed_;
  }
  // Sends the head if no write has yet; false when the client is gone.
  bool send_head() {
    if (failed_) return false;
    if (head_.empty()) return true;
    if (!sock::send_all(s_.fd, head_, o_.stall_timeout)) failed_ = true;
    head_.clear();
    return !failed_;
  }
  // A listener that left is noticed here too, not only when a write fails:
  // a quiet stream writes only every so often, and the desktop window on
  // Windows ends when the page's last stream is gone.
  bool Ending() const override {
    if (!failed_ && sock::peer_closed(s_.fd)) failed_ = true;
    return failed_ || s_.ending.load() || stopping_.load();
  }
  bool failed() const { return failed_; }

 private:
  StreamState& s_;
  const FrontOptions& o_;
  const std::atomic<bool>& stopping_;
  std::string head_;
  mutable bool failed_ = false;
};

}  // namespace

struct HttpFront::Impl {
  FrontOptions opts;
  Handle handle;
  IsStream is_stream;
  ServeStream serve_stream;
  sock::Handle listen_fd = sock::kNone;
  int port = 0;
  sock::Waker wake;
  std::atomic<bool> stopping{false};
  std::thread loop;
  std::unique_ptr<WorkerPool> pool;
  Clock::time_point accept_paused_until;  // loop thread only

  std::mutex mu;  // guards everything below
  std::condition_variable cv;
  std::vector<std::unique_ptr<Conn>> returned;  // back from workers
  std::set<sock::Handle> busy;                          // sockets at a worker or a stream writer
  std::list<std::shared_ptr<StreamState>> streams;  // oldest first
  size_t writers = 0;                           // stream threads still running

  ~Impl() { sock::close(listen_fd); }

  void poke() { wake.poke(); }

  // Hands a connection back to the loop (or closes it when stopping).
  void give_back(std::unique_ptr<Conn> c) {
    std::lock_guard lock(mu);
    busy.erase(c->fd);
    cv.notify_all();
    if (stopping.load()) return;  // closed by the destructor
    returned.push_back(std::move(c));
    poke();
  }
  void release(std::unique_ptr<Conn> c) {
    std::lock_guard lock(mu);
    busy.erase(c->fd);
    c.reset();  // closed under the lock: Stop never shuts down a reused number
    cv.notify_all();
  }

  void work(std::unique_ptr<Conn> c, RequestHead head) {
    bool keep_alive = head.version == "HTTP/1.1" ? !iequals(head.header("Connection"), "close")
                                                 : iequals(head.header("Connection"), "keep-alive");
    std::string method = head.method;
    bool sent;
    bool complete;
    size_t body_bytes;
    {
      ConnBody body(*c, head, opts);
      Response res;
      if (auto req = ParseTarget(std::move(head))) {
        handle(*req, body, res);
      } else {
        res.text(400, "malformed request target");
      }
      complete = body.complete();
      body_bytes = body.body_bytes();
      c->buf = body.leftover();
      std::string out = ResponseHead(res, keep_alive && complete, opts.common_headers);
      std::string_view payload = res.static_body ? *res.static_body : std::string_view(res.body);
      bool with_body = method != "HEAD" && res.status != 304 && res.status != 204;
      // A small reply goes out in one write.
      if (with_body && payload.size() <= 65536) {
        out.append(payload);
        payload = {};
      }
      sent = sock::send_all(c->fd, out, opts.write_timeout) &&
             (!with_body || sock::send_all(c->fd, payload, opts.write_timeout));
    }
    if (body_bytes >= opts.large_body && opts.after_large_body) opts.after_large_body();
    if (sent && keep_alive && complete) {
      c->state = c->buf.empty() ? Conn::State::Idle : Conn::State::Head;
      return give_back(std::move(c));
    }
    if (sent && !complete) {
      // The client may still be sending a body we refused: read and drop
      // it for a moment, so it gets to read our reply rather than a reset.
      sock::shutdown(c->fd, sock::Shut::Write);
      c->state = Conn::State::Linger;
      c->buf.clear();
      return give_back(std::move(c));
    }
    release(std::move(c));
  }

  void stream(std::unique_ptr<Conn> c, RequestHead head, std::shared_ptr<StreamState> st) {
    std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n"
        "Connection: close\r\n" +
        opts.stream_headers + opts.common_headers + "\r\n";
    FdStreamWriter w(*st, opts, stopping, std::move(reply));
    serve_stream(head, w);
    if (w.send_head()) {
      static constexpr std::string_view kEnd = "0\r\n\r\n";
      sock::send_now(c->fd, kEnd);
    }
    std::lock_guard lock(mu);
    busy.erase(c->fd);
    c.reset();
    streams.remove(st);
    --writers;
    cv.notify_all();
  }

  void dispatch(std::unique_ptr<Conn> c, size_t head_end) {
    auto head = ParseRequestHead(std::string_view(c->buf).substr(0, head_end));
    if (!head) {
      static constexpr std::string_view kBad =
          "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      sock::send_now(c->fd, kBad);
      return;  // closed with c
    }
    c->head_len = head_end;
    if (is_stream(*head)) {
      auto st = std::make_shared<StreamState>();
      st->fd = c->fd;
      {
        std::lock_guard lock(mu);
        busy.insert(c->fd);
        // Past the cap the oldest stream ends first: a tab left open
        // somewhere gives way to the one just opened.
        if (streams.size() >= opts.max_streams && !streams.empty()) streams.front()->ending = true;
        streams.push_back(st);
        ++writers;
      }
      std::thread([this, c = std::move(c), h = std::move(*head), st]() mutable {
        stream(std::move(c), std::move(h), st);
      }).detach();
      return;
    }
    {
      std::lock_guard lock(mu);
      busy.insert(c->fd);
    }
    auto shared = std::make_shared<std::pair<std::unique_ptr<Conn>, RequestHead>>(std::move(c), std::move(*head));
    pool->enqueue([this, shared] { work(std::move(shared->first), std::move(shared->second)); });
  }

  // Looks for a complete head; dispatches it, or closes a connection whose
  // head grew too long. Returns true when the connection left the loop.
  bool try_head(std::unique_ptr<Conn>& c) {
    size_t end = c->buf.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (c->buf.size() <= opts.max_head_bytes) return false;
      static constexpr std::string_view kTooLarge =
          "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      sock::send_now(c->fd, kTooLarge);
      c.reset();
      return true;
    }
    dispatch(std::move(c), end + 4);
    return true;
  }

  bool drop_oldest(std::vector<std::unique_ptr<Conn>>& conns) {
    auto oldest = std::min_element(conns.begin(), conns.end(),
                                   [](const auto& a, const auto& b) { return a->since < b->since; });
    if (oldest == conns.end()) return false;
    conns.erase(oldest);
    return true;
  }

  void accept_all(std::vector<std::unique_ptr<Conn>>& conns) {
    for (;;) {
      sock::Accepted got = sock::accept(listen_fd);
      if (got.h == sock::kNone) {
        if (got.out_of_handles && !conns.empty()) {
          // Out of descriptors: the connection waiting longest gives way.
          drop_oldest(conns);
          continue;
        }
        if (got.out_of_handles) accept_paused_until = Clock::now() + kAcceptPause;
        return;  // nothing pending, or nothing to close
      }
      sock::Handle fd = got.h;
      sock::no_delay(fd);
      size_t busy_now;
      {
        std::lock_guard lock(mu);
        busy_now = busy.size();
      }
      if (conns.size() + busy_now >= opts.max_connections) {
        // Full: the connection waiting longest gives way; when every
        // connection is busy the new one is refused.
        if (!drop_oldest(conns)) {
          sock::close(fd);
          continue;
        }
      }
      auto c = std::make_unique<Conn>();
      c->fd = fd;
      c->since = Clock::now();
      c->deadline = c->since + opts.idle_timeout;
      conns.push_back(std::move(c));
    }
  }

  // Reads what arrived; false when the connection is to be closed or left
  // the loop (then `c` is empty).
  void on_readable(std::unique_ptr<Conn>& c) {
    char buf[16384];
    for (;;) {
      sock::Io io = sock::recv(c->fd, buf, sizeof buf);
      long n = io.n;
      if (n == 0) {
        c.reset();
        return;
      }
      if (n < 0) {
        if (!io.again) c.reset();
        break;
      }
      if (c->state == Conn::State::Linger) {
        c->lingered += static_cast<size_t>(n);
        if (c->lingered > kLingerBytes) {
          c.reset();
          return;
        }
        continue;
      }
      if (c->state == Conn::State::Idle) {
        // The header must be complete within head_timeout of its first byte.
        c->state = Conn::State::Head;
        c->deadline = Clock::now() + opts.head_timeout;
      }
      c->buf.append(buf, static_cast<size_t>(n));
      if (c->buf.size() > opts.max_head_bytes) break;
    }
    if (c && c->state == Conn::State::Head) try_head(c);
  }

  void run() {
    std::vector<std::unique_ptr<Conn>> conns;
    std::vector<sock::PollEntry> fds;
    while (!stopping.load()) {
      {
        std::vector<std::unique_ptr<Conn>> back;
        {
          std::lock_guard lock(mu);
          back.swap(returned);
        }
        for (auto& c : back) {
          auto now = Clock::now();
          c->since = now;
          c->deadline = now + (c->state == Conn::State::Linger ? std::chrono::milliseconds(kLinger)
                               : c->state == Conn::State::Head ? opts.head_timeout
                                                                : opts.idle_timeout);
          // A pipelined request already read: no readiness will announce it.
          if (c->state == Conn::State::Head && try_head(c)) continue;
          conns.push_back(std::move(c));
        }
      }
      fds.clear();
      bool accepting = Clock::now() >= accept_paused_until;
      fds.push_back({listen_fd, accepting});
      fds.push_back({wake.handle(), true});
      auto next = accepting ? Clock::now() + 1s : accept_paused_until;
      for (const auto& c : conns) {
        fds.push_back({c->fd, true});
        next = std::min(next, c->deadline);
      }
      if (!sock::poll_all(fds, poll_ms(next - Clock::now()))) break;
      if (stopping.load()) break;
      if (fds[1].ready) wake.drain();
      // Connections first (their indexes match fds), then new ones.
      auto now = Clock::now();
      for (size_t i = 0; i < conns.size(); ++i) {
        if (fds[i + 2].ready) on_readable(conns[i]);
        if (conns[i] && now >= conns[i]->deadline) conns[i].reset();
      }
      std::erase_if(conns, [](const auto& c) { return !c; });
      if (fds[0].ready) accept_all(conns);
    }
    conns.clear();
  }
};

HttpFront::HttpFront(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpFront::~HttpFront() { Stop(); }
int HttpFront::port() const { return impl_->port; }

Result<std::unique_ptr<HttpFront>> HttpFront::Start(FrontOptions opts, Handle handle, IsStream is_stream,
                                                    ServeStream serve_stream) {
  auto impl = std::make_unique<Impl>();
  impl->opts = std::move(opts);
  impl->handle = std::move(handle);
  impl->is_stream = std::move(is_stream);
  impl->serve_stream = std::move(serve_stream);
  TRY_ASSIGN(impl->wake, sock::Waker::Make());
  TRY_ASSIGN(auto listener, sock::listen_loopback(impl->opts.port));
  impl->listen_fd = listener.h;
  impl->port = listener.port;
  impl->pool = std::make_unique<WorkerPool>(impl->opts.workers);
  Impl* s = impl.get();
  s->loop = std::thread([s] { s->run(); });
  return std::unique_ptr<HttpFront>(new HttpFront(std::move(impl)));
}

void HttpFront::Stop() {
  Impl* s = impl_.get();
  if (!s || s->stopping.exchange(true)) return;
  s->poke();
  if (s->loop.joinable()) s->loop.join();
  sock::close(s->listen_fd);
  s->listen_fd = sock::kNone;
  {
    // Busy sockets are shut down, not closed: their owners close them.
    // Reading ends at once; a call the owner cancelled gets a moment to
    // write its reply before writing ends too.
    std::unique_lock lock(s->mu);
    for (sock::Handle fd : s->busy) sock::shutdown(fd, sock::Shut::Read);
    for (auto& st : s->streams) st->ending = true;
    s->cv.wait_for(lock, kStopGrace, [&] { return s->busy.empty(); });
    for (sock::Handle fd : s->busy) sock::shutdown(fd, sock::Shut::Both);
  }
  s->pool->shutdown();
  std::unique_lock lock(s->mu);
  s->cv.wait(lock, [&] { return s->writers == 0; });
  s->returned.clear();
}

}  // namespace quorrin::host
