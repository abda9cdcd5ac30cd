/*
 * Builds Error nodes: each constructor gives its node a fresh identity, wrapped copies that node
 * and links the cause, and is() walks the cause chain comparing identities.
 */
#include "util/error.hpp"

namespace quorrin {

Error::Error(std::string text) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  // Each constructed Error gets an identity of its own, so two errors with equal text never match
  // in is(); only copies share one.
  n->id = std::make_shared<Identity>();
  node_ = std::move(n);
}

Error Error::sentinel(std::string text) { return Error(std::move(text)); }

Error Error::wrapped(std::string text, Error cause) {
  Error e(std::move(text));
  // The node is copied before the cause is set because nodes are shared and held as const.
  auto n = std::make_shared<Node>(*e.node_);
  n->cause = std::make_shared<const Error>(std::move(cause));
  e.node_ = std::move(n);
  return e;
}

Error Error::wrap(std::string_view prefix, Error cause) {
  std::string text(prefix);
  text += ": ";
  text += cause.text();
  return wrapped(std::move(text), std::move(cause));
}

bool Error::is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->node_->id == target.node_->id) return true;
  }
  return false;
}

const Error ErrCanceled = Error::sentinel("context canceled");
const Error ErrDeadlineExceeded = Error::sentinel("context deadline exceeded");

bool is_cancellation(const Error& e) { return e.is(ErrCanceled) || e.is(ErrDeadlineExceeded); }

}  // namespace quorrin
