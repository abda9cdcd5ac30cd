/*
 * Feeds each streamed delta to the reply scanner and passes whatever text it settled to the
 * callbacks. Finish then emit runs once at the end, and the flushed_ flag ignores anything that
 * arrives after.
 */
#include "agent/stream_filter.hpp"

#include <utility>

namespace quorrin::agent {

DirectiveFilter::DirectiveFilter(Forward forward, Forward reasoning, KnownTool known, KnownTool name_start)
    : forward_(std::move(forward)), reasoning_(std::move(reasoning)), scanner_(std::move(known), std::move(name_start)) {}

DirectiveFilter::~DirectiveFilter() = default;

void DirectiveFilter::emit() {
  if (!out_.reasoning.empty() && reasoning_) reasoning_(out_.reasoning);
  if (!out_.visible.empty() && forward_) forward_(out_.visible);
  // Cleared after each emit so the reused buffer carries nothing into the next delta.
  out_.reasoning.clear();
  out_.visible.clear();
}

void DirectiveFilter::OnDelta(std::string_view piece) {
  if (flushed_ || piece.empty()) return;
  scanner_.feed(piece, out_);
  emit();
}

void DirectiveFilter::Flush() {
  if (flushed_) return;
  flushed_ = true;
  scanner_.finish(out_);
  emit();
}

}  // namespace quorrin::agent
