/*
 * Incrementally parses a text/event-stream body. feed cuts the bytes into lines across chunk
 * boundaries, keeping an unfinished line in partial_ and a chunk-final CR in after_cr_. line
 * applies each field to the event being built in cur_, and a blank line hands that event to
 * dispatch. Once the handler returns false, all later input is ignored. finish treats the end of
 * the body as the end of the last line and of the last event.
 */
#include "llm/sse.hpp"

#include <cstring>

namespace quorrin::llm {

namespace {

const Error& tooLarge() {
  static const Error e("event stream: event too large");
  return e;
}

// The first CR or LF in [p, end), or end.
const char* findLineEnd(const char* p, const char* end) {
  for (; p < end; ++p) {
    if (*p == '\n' || *p == '\r') return p;
  }
  return end;
}

}  // namespace

Status SseParser::feed(std::string_view bytes, const Handler& on_event) {
  if (stopped_) return {};
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  // This drops the LF of a CR LF pair that was split across two chunks.
  if (after_cr_ && p < end) {
    after_cr_ = false;
    if (*p == '\n') ++p;
  }
  while (p < end) {
    const char* eol = findLineEnd(p, end);
    if (eol == end) {
      // The size limit counts the whole line gathered so far, not just this chunk.
      if (partial_.size() + (end - p) > max_event_) return fail(tooLarge());
      partial_.append(p, end);
      break;
    }
    std::string_view l;
    if (partial_.empty()) {
      l = std::string_view(p, eol - p);
    } else {
      if (partial_.size() + (eol - p) > max_event_) return fail(tooLarge());
      partial_.append(p, eol);
      l = partial_;
    }
    // A CR LF pair is one line ending; a CR at the very end of this chunk
    // may still be followed by the LF in the next one.
    const char* next = eol + 1;
    if (*eol == '\r') {
      if (next < end) {
        if (*next == '\n') ++next;
      } else {
        after_cr_ = true;
      }
    }
    Status st = line(l, on_event);
    // The line is cleared only after line() has run, because l may point into partial_.
    partial_.clear();
    if (!st) return st;
    if (stopped_) return {};
    p = next;
  }
  return {};
}

Status SseParser::finish(const Handler& on_event) {
  if (stopped_) return {};
  if (!partial_.empty()) {
    std::string l = std::move(partial_);
    partial_.clear();
    TRY(line(l, on_event));
    if (stopped_) return {};
  }
  // Data that no blank line closed is still delivered at the end of the body.
  if (has_data_) dispatch(on_event);
  return {};
}

Status SseParser::line(std::string_view l, const Handler& on_event) {
  if (l.empty()) {
    if (has_data_) dispatch(on_event);
    // A blank line resets the event name even when no data came.
    cur_.event.clear();
    return {};
  }
  if (l.front() == ':') return {};  // comment
  std::string_view field = l;
  std::string_view value;
  if (auto colon = l.find(':'); colon != std::string_view::npos) {
    field = l.substr(0, colon);
    value = l.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    // The +1 counts the newline that joins data lines, so "data: a" followed by "data: b" gives
    // "a\nb".
    if (cur_.data.size() + value.size() + 1 > max_event_) return fail(tooLarge());
    if (has_data_) cur_.data += '\n';
    cur_.data.append(value);
    has_data_ = true;
  } else if (field == "event") {
    cur_.event.assign(value);
  } else if (field == "id") {
    // An id containing NUL is ignored, as the SSE standard requires.
    if (value.find('\0') == std::string_view::npos) cur_.id.assign(value);
  } else if (field == "retry") {
    // Reconnection is not ours to do.
  } else if (stray_.size() < kMaxStray) {
    std::size_t room = kMaxStray - stray_.size();
    if (!stray_.empty()) stray_ += '\n';
    stray_.append(l.substr(0, room));
  }
  return {};
}

bool SseParser::dispatch(const Handler& on_event) {
  // The count includes the event whose handler stops the stream.
  ++events_;
  bool go_on = on_event(cur_);
  cur_.data.clear();
  cur_.event.clear();
  has_data_ = false;
  if (!go_on) stopped_ = true;
  return go_on;
}

}  // namespace quorrin::llm
