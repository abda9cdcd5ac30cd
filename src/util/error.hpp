// Errors as values.
//
// An Error carries its full text, an optional wrapped cause and an identity.
// Sentinel errors (ErrUnknownTool, ErrSandboxDenied, ...) are created once
// with Error::sentinel and compared by identity through Error::is, which
// walks the chain of causes, so "prefix: %w" wrapping keeps them testable.
// An Error may also carry a typed payload (Error::with_payload) that callers
// find again with Error::find<T>, e.g. the upstream explanation of the LLM
// client.
#pragma once

#include <any>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

namespace quorrin {

class Error {
 public:
  Error() : Error(std::string("unknown error")) {}
  explicit Error(std::string text);
  explicit Error(const char* text) : Error(std::string(text)) {}

  // A sentinel: an error with an identity of its own. Copies share it.
  static Error sentinel(std::string text);

  // Wraps `cause` under `text`. The caller composes the whole text (for the
  // common "prefix: cause" form use wrap(prefix, cause)); identity checks and
  // payload lookups still reach the cause.
  static Error wrapped(std::string text, Error cause);
  // "prefix: <cause text>"
  static Error wrap(std::string_view prefix, Error cause);

  // Attaches a payload to a new error that wraps `cause`-less text. The
  // payload is found through find<T>() along the chain.
  template <typename T>
  Error with_payload(T value) const {
    Error e = *this;
    auto n = std::make_shared<Node>(*node_);
    n->payload = std::make_shared<std::any>(std::move(value));
    e.node_ = std::move(n);
    return e;
  }

  const std::string& text() const { return node_->text; }
  const char* what() const { return node_->text.c_str(); }

  // The wrapped cause, or nullptr.
  const Error* cause() const { return node_->cause.get(); }

  // True when this error or any error in its cause chain has the identity
  // of `target` (a sentinel or any other error value).
  bool is(const Error& target) const;

  // The first payload of type T along the chain, or nullptr.
  template <typename T>
  const T* find() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->node_->payload) {
        if (const T* v = std::any_cast<T>(e->node_->payload.get())) return v;
      }
    }
    return nullptr;
  }

 private:
  struct Identity {};
  struct Node {
    std::string text;
    std::shared_ptr<const Error> cause;
    std::shared_ptr<const Identity> id;
    std::shared_ptr<const std::any> payload;
  };
  std::shared_ptr<const Node> node_;
};

template <typename T>
using Result = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> fail(Error e) { return tl::unexpected<Error>(std::move(e)); }
inline tl::unexpected<Error> fail(std::string text) { return tl::unexpected<Error>(Error(std::move(text))); }
inline tl::unexpected<Error> fail(const char* text) { return tl::unexpected<Error>(Error(text)); }

// Cancellation sentinels used by Context.
extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

// True when the error is (or wraps) a cancellation or a passed deadline.
bool is_cancellation(const Error& e);

}  // namespace quorrin

// TRY(expr): evaluate a Result/Status; on error return the error.
#define QUORRIN_CONCAT_(a, b) a##b
#define QUORRIN_CONCAT(a, b) QUORRIN_CONCAT_(a, b)
#define TRY(expr)                                                   \
  do {                                                              \
    auto&& QUORRIN_CONCAT(try_r_, __LINE__) = (expr);               \
    if (!QUORRIN_CONCAT(try_r_, __LINE__))                          \
      return ::tl::unexpected<::quorrin::Error>(                    \
          std::move(QUORRIN_CONCAT(try_r_, __LINE__)).error());     \
  } while (0)
// TRY_ASSIGN(decl, expr): `decl` receives the value of a successful Result.
#define TRY_ASSIGN(decl, expr) TRY_ASSIGN_IMPL_(QUORRIN_CONCAT(try_a_, __LINE__), decl, expr)
#define TRY_ASSIGN_IMPL_(tmp, decl, expr)                           \
  auto tmp = (expr);                                                \
  if (!tmp) return ::tl::unexpected<::quorrin::Error>(std::move(tmp).error()); \
  decl = std::move(*tmp)
