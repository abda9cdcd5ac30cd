/*
 * Holds the one stoppable operation's context and the active stream id under one lock. Register
 * cancels and replaces any earlier context. Release and Unmark clear only while the id still
 * matches, so an older operation that ends late leaves a newer one in place.
 */
#include "app/stream_registry.hpp"

namespace quorrin::app {

void StreamRegistry::Register(const std::string& id, ContextPtr stop) {
  std::lock_guard lock(mu_);
  if (stop_) stop_->cancel();
  stop_ = std::move(stop);
  active_ = id;
}

void StreamRegistry::MarkActive(const std::string& id) {
  std::lock_guard lock(mu_);
  active_ = id;
}

void StreamRegistry::Release(const std::string& id) {
  std::lock_guard lock(mu_);
  if (active_ != id) return;
  active_.clear();
  stop_.reset();
}

void StreamRegistry::Unmark(const std::string& id) {
  std::lock_guard lock(mu_);
  if (active_ == id) active_.clear();
}

void StreamRegistry::CancelAll() {
  std::lock_guard lock(mu_);
  if (stop_) stop_->cancel();
  stop_.reset();
  active_.clear();
}

bool StreamRegistry::Stop() {
  ContextPtr stop;
  {
    std::lock_guard lock(mu_);
    stop = stop_;
  }
  // Stop leaves the registration as it is; the operation's own Release clears it.
  if (!stop) return false;
  stop->cancel();
  return true;
}

std::string StreamRegistry::Active() const {
  std::lock_guard lock(mu_);
  return active_;
}

}  // namespace quorrin::app
