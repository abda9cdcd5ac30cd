#include "agent/stream_filter.hpp"

#include <utility>

namespace quorrin::agent {

DirectiveFilter::DirectiveFilter(Forward forward, Forward reasoning, KnownTool known)
    : forward_(std::move(forward)), reasoning_(std::move(reasoning)), scanner_(std::move(known)) {}

DirectiveFilter::~DirectiveFilter() = default;

void DirectiveFilter::emit(ScanOutput& out) {
  if (!out.reasoning.empty() && reasoning_) reasoning_(out.reasoning);
  if (!out.visible.empty() && forward_) forward_(out.visible);
}

void DirectiveFilter::OnDelta(std::string_view piece) {
  if (flushed_ || piece.empty()) return;
  ScanOutput out;
  scanner_.feed(piece, out);
  emit(out);
}

void DirectiveFilter::Flush() {
  if (flushed_) return;
  flushed_ = true;
  ScanOutput out;
  scanner_.finish(out);
  emit(out);
}

}  // namespace quorrin::agent
