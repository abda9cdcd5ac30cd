/*
 * Implements Context as a tree of shared State records, each with its end error, optional
 * deadline, one optional key and value, weak links to attached children and pending callbacks.
 * finish() sets the error once, wakes waiters, runs the callbacks and then ends each live child
 * with the same error, so cancellation flows down the tree. Deadlines are enforced two ways: one
 * background timer thread polls a state when its entry comes due, and err(), wait_for(), wait()
 * and on_done() poll as well, so a passed deadline is seen even if the timer lags.
 */
#include "util/context.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace quorrin {

struct Context::State {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::optional<Error> err;
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<State> parent_values;  // for value lookup (kept alive)
  std::string key;
  std::any val;
  bool has_value = false;
  // Weak links let a child that nobody holds go away without its parent keeping it alive; finish
  // skips the expired ones.
  std::vector<std::weak_ptr<State>> children;
  // Keyed by the id that on_done returns so remove_callback can erase one entry; ids start at 1
  // because on_done returns 0 for a callback that already ran.
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t next_id = 1;

  // Ends the state with `e`; returns callbacks to run and children to end.
  void finish(const Error& e) {
    std::vector<std::function<void()>> fns;
    std::vector<std::shared_ptr<State>> kids;
    {
      std::lock_guard<std::mutex> lock(mu);
      // Only the first end counts: a second cancel, or a deadline after a cancel, returns here, so
      // the callbacks run at most once.
      if (err) return;
      err = e;
      for (auto& [id, fn] : callbacks) fns.push_back(std::move(fn));
      callbacks.clear();
      for (auto& w : children) {
        if (auto c = w.lock()) kids.push_back(std::move(c));
      }
      children.clear();
    }
    // Waiters are woken, callbacks run and children are ended only after the lock is released, so
    // a callback may call back into this context without deadlocking.
    cv.notify_all();
    for (auto& fn : fns) fn();
    for (auto& k : kids) k->finish(e);
  }

  // Lazily ends the state when its deadline has passed.
  void poll_deadline() {
    std::optional<Clock::time_point> d;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (err || !deadline) return;
      d = deadline;
    }
    // The time check runs outside the lock; the err check inside finish keeps a racing cancel's
    // error from being replaced.
    if (Clock::now() >= *d) finish(ErrDeadlineExceeded);
  }
};

namespace {

// One thread serves every deadline in the process.
class DeadlineTimer {
 public:
  static DeadlineTimer& instance() {
    // The detached loop thread uses this object for as long as the process runs, so the timer is
    // never deleted.
    static DeadlineTimer* t = new DeadlineTimer();  // never destroyed
    return *t;
  }

  void add(Clock::time_point when, std::weak_ptr<Context::State> s) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push(Entry{when, std::move(s)});
      if (!started_) {
        started_ = true;
        // The thread starts with the first deadline ever added and is detached, so it runs until
        // the process exits.
        std::thread([this] { loop(); }).detach();
      }
    }
    // Wakes the loop so that an entry earlier than the current top shortens its wait.
    cv_.notify_one();
  }

 private:
  struct Entry {
    Clock::time_point when;
    std::weak_ptr<Context::State> state;
    // Together with std::greater this makes the priority queue a min-heap, so top() is always the
    // earliest deadline.
    bool operator>(const Entry& o) const { return when > o.when; }
  };

  void loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto when = queue_.top().when;
      if (Clock::now() < when) {
        // A notify from add() also ends this wait, and the loop then looks at the top again, since
        // an earlier entry may have arrived.
        cv_.wait_until(lock, when);
        continue;
      }
      auto w = queue_.top().state;
      queue_.pop();
      // The lock is dropped while polling so that callbacks run by finish can call add() without
      // deadlocking; a State that is already gone is skipped through the weak pointer.
      lock.unlock();
      if (auto s = w.lock()) s->poll_deadline();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue_;
  bool started_ = false;
};

}  // namespace

Context::Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
Context::~Context() = default;

ContextPtr Context::background() { return std::make_shared<Context>(std::make_shared<State>()); }

static ContextPtr make_child(const std::shared_ptr<Context::State>& parent, bool attach,
                             std::optional<Clock::time_point> deadline) {
  auto s = std::make_shared<Context::State>();
  s->parent_values = parent;
  std::optional<Error> parent_err;
  {
    std::lock_guard<std::mutex> lock(parent->mu);
    if (attach) {
      parent_err = parent->err;
      // A child never outlives its parent's deadline: a parent ending in 10s and a requested 30s
      // give the child 10s, while a later parent deadline leaves the child's own.
      if (parent->deadline && (!deadline || *parent->deadline < *deadline)) deadline = parent->deadline;
      // A parent that has already ended takes no new child; the child copies its error below and
      // starts out done.
      if (!parent_err) {
        // Drop dead entries now and then so long-lived parents stay small.
        auto& c = parent->children;
        // Expired links are swept only when the list holds more than 64, so most calls just
        // append.
        if (c.size() > 64) {
          c.erase(std::remove_if(c.begin(), c.end(), [](auto& w) { return w.expired(); }), c.end());
        }
        c.push_back(s);
      }
    }
  }
  s->deadline = deadline;
  if (parent_err) s->err = parent_err;
  // A deadline already passed ends the child at once; otherwise the timer gets a weak link and
  // ends it when it comes due.
  if (deadline && !s->err) {
    if (Clock::now() >= *deadline) {
      s->err = ErrDeadlineExceeded;
    } else {
      DeadlineTimer::instance().add(*deadline, s);
    }
  }
  return std::make_shared<Context>(std::move(s));
}

ContextPtr Context::child() { return make_child(state_, true, std::nullopt); }
ContextPtr Context::with_deadline(Clock::time_point d) { return make_child(state_, true, d); }
ContextPtr Context::with_timeout(Clock::duration t) { return make_child(state_, true, Clock::now() + t); }
// attach is false, so the parent's error, deadline and child list are left alone, yet
// parent_values still links the child for value() lookups.
ContextPtr Context::detached() { return make_child(state_, false, std::nullopt); }

ContextPtr Context::with_value(std::string key, std::any value) {
  auto c = make_child(state_, true, std::nullopt);
  c->state_->key = std::move(key);
  c->state_->val = std::move(value);
  c->state_->has_value = true;
  return c;
}

void Context::cancel() { state_->finish(ErrCanceled); }

bool Context::done() const { return err().has_value(); }

std::optional<Error> Context::err() const {
  // Polled first, so a deadline that passed before the timer thread reached it is still reported.
  state_->poll_deadline();
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->err;
}

Status Context::check() const {
  if (auto e = err()) return fail(*e);
  return {};
}

std::optional<Clock::time_point> Context::deadline() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->deadline;
}

// Sleeps on the state's condition variable until the earlier of `until` and the deadline, and
// finish's notify_all wakes it early; with d = 5s and a deadline 2s away it wakes at 2s, ends the
// state and returns false.
bool Context::wait_for(Clock::duration d) const {
  auto until = Clock::now() + d;
  std::unique_lock<std::mutex> lock(state_->mu);
  for (;;) {
    if (state_->err) return false;
    auto now = Clock::now();
    if (state_->deadline && now >= *state_->deadline) {
      // The lock is released before poll_deadline, which takes the same mutex.
      lock.unlock();
      state_->poll_deadline();
      return false;
    }
    if (now >= until) return true;
    auto wake = until;
    if (state_->deadline && *state_->deadline < wake) wake = *state_->deadline;
    state_->cv.wait_until(lock, wake);
  }
}

void Context::wait() const {
  std::unique_lock<std::mutex> lock(state_->mu);
  for (;;) {
    if (state_->err) return;
    if (state_->deadline) {
      if (Clock::now() >= *state_->deadline) {
        lock.unlock();
        state_->poll_deadline();
        return;
      }
      state_->cv.wait_until(lock, *state_->deadline);
    } else {
      // With no deadline, only finish's notify_all (a cancel or a parent's end) makes this wait
      // return.
      state_->cv.wait(lock);
    }
  }
}

uint64_t Context::on_done(std::function<void()> fn) {
  // Polling first makes a context that is past its deadline run fn right away instead of keeping
  // it.
  state_->poll_deadline();
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (!state_->err) {
      uint64_t id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(fn));
      return id;
    }
  }
  // Already ended: fn runs on the caller's thread and 0 is returned, which remove_callback
  // ignores.
  fn();
  return 0;
}

void Context::remove_callback(uint64_t id) {
  if (id == 0) return;
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->callbacks.erase(id);
}

const std::any* Context::value(const std::string& key) const {
  // Walks parent_values up to the root, so the nearest context holding `key` wins; detached
  // children keep the link, so they see the values too.
  for (const State* s = state_.get(); s != nullptr; s = s->parent_values.get()) {
    if (s->has_value && s->key == key) return &s->val;
  }
  return nullptr;
}

ContextCallback::ContextCallback(ContextPtr ctx, std::function<void()> fn) : ctx_(std::move(ctx)) {
  id_ = ctx_->on_done(std::move(fn));
}

// A default-built ContextCallback has no context and does nothing here; otherwise its registration
// is removed so fn is not kept after the owner is gone.
ContextCallback::~ContextCallback() {
  if (ctx_) ctx_->remove_callback(id_);
}

}  // namespace quorrin
