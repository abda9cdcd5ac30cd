#include "mcp/stdio.hpp"

#include <future>

#include <fmt/format.h>

#include "util/quote.hpp"

namespace quorrin::mcp {

void RingBuffer::Write(std::string_view data) {
  std::lock_guard lk(mu_);
  buf_.append(data);
  if (buf_.size() > limit_) buf_.erase(0, buf_.size() - limit_);
}

std::string RingBuffer::String() const {
  std::lock_guard lk(mu_);
  return buf_;
}

Result<std::unique_ptr<StdioTransport>> startStdio(const ServerConfig& cfg) {
  if (cfg.Command.empty()) return fail(fmt::format("mcp: server {} has no command", quote(cfg.Name)));
  platform::ProcessOptions opts;
  opts.program = cfg.Command;
  opts.args = cfg.Args;
  opts.dir = cfg.Dir;
  for (const auto& [k, v] : cfg.Env) opts.extra_env.emplace_back(k, v);
  opts.stdin_mode = platform::StdinMode::Pipe;
  opts.output = platform::OutputMode::Separate;
  auto proc = platform::Process::Start(opts);
  if (!proc) {
    return fail(Error::wrapped(fmt::format("mcp: {}: start {}: {}", cfg.Name, quote(cfg.Command), proc.error().text()),
                               proc.error()));
  }
  std::unique_ptr<StdioTransport> tr(new StdioTransport());
  tr->cfg_ = cfg;
  tr->proc_ = std::shared_ptr<platform::Process>(std::move(*proc));
  tr->stderr_thread_ = std::thread([t = tr.get(), p = tr->proc_] { t->drain_stderr(p); });
  tr->writer_ = std::thread([t = tr.get()] { t->write_loop(); });
  // When the server exits, whatever it started in its group goes too: a
  // child still holding the server's output would otherwise keep the
  // connection looking alive after the server is gone.
  tr->exit_watch_ = std::thread([p = tr->proc_] {
    (void)p->Wait(nullptr);
    (void)p->Kill();
  });
  return tr;
}

std::shared_ptr<platform::Process> StdioTransport::process() {
  std::lock_guard lk(mu_);
  return proc_;
}

void StdioTransport::drain_stderr(std::shared_ptr<platform::Process> proc) {
  char buf[4096];
  for (;;) {
    auto n = proc->Read(platform::Stream::Stderr, buf, sizeof buf);
    if (!n || *n == 0) break;
    stderr_.Write(std::string_view(buf, *n));
  }
  std::lock_guard lk(stderr_mu_);
  stderr_ended_ = true;
  stderr_cv_.notify_all();
}

// Lets the standard-error reader pick up what the child wrote before it
// ended; a descendant still holding the pipe does not keep us waiting.
void StdioTransport::finish_stderr(std::chrono::milliseconds grace) {
  {
    std::unique_lock lk(stderr_mu_);
    stderr_cv_.wait_for(lk, grace, [&] { return stderr_ended_; });
  }
  if (auto p = process()) p->StopReading();
  if (stderr_thread_.joinable()) stderr_thread_.join();
}

StdioTransport::~StdioTransport() {
  (void)Close();
  stop_writer();
  if (exit_watch_.joinable()) exit_watch_.join();
  if (stderr_thread_.joinable()) stderr_thread_.join();
}

Status StdioTransport::Send(const ContextPtr& ctx_in, std::string_view frame) {
  ContextPtr ctx = ctx_in ? ctx_in : Context::background();
  {
    std::lock_guard lk(mu_);
    if (closed_ || !proc_) return fail("mcp: transport is closed");
  }
  auto f = std::make_shared<Frame>();
  f->bytes = std::string(frame);
  std::unique_lock q(queue_mu_);
  if (writer_stop_) return fail("mcp: transport is closed");
  if (queued_bytes_ + frame.size() > kMaxQueuedBytes) {
    return fail(fmt::format("mcp: {}: write: the server does not read its input", cfg_.Name));
  }
  queue_.push_back(f);
  queued_bytes_ += frame.size();
  queue_cv_.notify_all();
  q.unlock();
  ContextCallback wake(ctx, [this] {
    std::lock_guard l(queue_mu_);
    queue_cv_.notify_all();
  });
  q.lock();
  queue_cv_.wait(q, [&] { return f->done || ctx->done(); });
  if (!f->done) return fail(ctx->err().value_or(ErrCanceled));
  if (f->error) {
    return fail(Error::wrapped(fmt::format("mcp: {}: write: {}", cfg_.Name, f->error->text()), *f->error));
  }
  return {};
}

// Writes the queued frames one after the other. Once a write fails, every
// frame still queued fails the same way.
void StdioTransport::write_loop() {
  for (;;) {
    std::shared_ptr<Frame> f;
    {
      std::unique_lock q(queue_mu_);
      queue_cv_.wait(q, [&] { return writer_stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      f = queue_.front();
    }
    auto proc = process();
    Status st = proc ? proc->WriteStdin(f->bytes) : Status(fail("mcp: transport is closed"));
    std::lock_guard q(queue_mu_);
    for (bool first = true; !queue_.empty() && (first || !st); first = false) {
      auto& g = queue_.front();
      g->done = true;
      if (!st) g->error = st.error();
      queued_bytes_ -= g->bytes.size();
      queue_.pop_front();
    }
    queue_cv_.notify_all();
  }
}

void StdioTransport::stop_writer() {
  {
    std::lock_guard q(queue_mu_);
    writer_stop_ = true;
    for (auto& g : queue_) {
      g->done = true;
      g->error = Error("mcp: transport is closed");
    }
    queue_.clear();
    queued_bytes_ = 0;
    queue_cv_.notify_all();
  }
  if (writer_.joinable()) writer_.join();
}

Status StdioTransport::Receive(const std::function<void(std::string)>& handler) {
  std::string pending;
  pending.reserve(65536);
  char buf[65536];
  auto proc = process();
  if (!proc) return {};
  auto emit = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool blank = true;
    for (char c : line) {
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
        blank = false;
        break;
      }
    }
    if (!blank) handler(std::string(line));
  };
  for (;;) {
    auto n = proc->Read(platform::Stream::Stdout, buf, sizeof buf);
    if (!n) return fail(Error::wrapped(fmt::format("mcp: {}: read: {}", cfg_.Name, n.error().text()), n.error()));
    if (*n == 0) break;
    std::string_view chunk(buf, *n);
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      size_t take = nl == std::string_view::npos ? chunk.size() : nl;
      if (pending.size() + take > kMaxLineBytes) {
        return fail(fmt::format("mcp: {}: read: message line longer than {} bytes", cfg_.Name, kMaxLineBytes));
      }
      pending.append(chunk.substr(0, take));
      if (nl == std::string_view::npos) break;
      emit(pending);
      pending.clear();
      chunk.remove_prefix(nl + 1);
    }
  }
  if (!pending.empty()) emit(pending);
  return {};
}

Status StdioTransport::Close() { return CloseWithin(kCloseGrace); }

Status StdioTransport::CloseWithin(std::chrono::milliseconds grace) {
  std::lock_guard cl(close_mu_);
  std::shared_ptr<platform::Process> proc;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    proc = proc_;
  }
  if (close_done_ || !proc) {
    stop_writer();
    return {};
  }
  // Closing the input may wait for a write in progress, and a child that
  // reads nothing keeps that write blocked; so the close and the wait run
  // on a helper, and the kill after the grace period unblocks both.
  auto waited = std::make_shared<std::promise<void>>();
  auto done = waited->get_future();
  std::thread waiter([proc, waited] {
    proc->CloseStdin();
    (void)proc->Wait(nullptr);
    waited->set_value();
  });
  if (done.wait_for(grace) != std::future_status::ready) {
    (void)proc->Kill();
    done.wait();
  }
  waiter.join();
  // The server is gone; whatever it started in its group goes with it
  // (its leader is not reaped yet, so the group id still names only them).
  (void)proc->Kill();
  if (exit_watch_.joinable()) exit_watch_.join();
  stop_writer();
  finish_stderr(std::chrono::milliseconds(500));
  close_done_ = true;
  // The reader may still hold the process for a moment; whoever lets go
  // last reaps it.
  std::lock_guard lk(mu_);
  proc_.reset();
  return {};
}

}  // namespace quorrin::mcp
