// Incremental parser for server-sent events.
//
// Fed the body of an event stream in chunks of any size, cut anywhere (also
// inside a line ending or a UTF-8 sequence), it reports each complete event.
// Lines end in CR LF, LF or a lone CR; lines starting with ':' are comments;
// several "data" lines of one event are joined with "\n"; a blank line ends
// the event. Lines that are no SSE field at all (a JSON error object that a
// relay sent instead of a stream, say) are kept aside, so the caller can
// show them when the stream carried no event.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace quorrin::llm {

struct SseEvent {
  std::string event;  // "event" field; empty means "message"
  std::string data;
  std::string id;
};

class SseParser {
 public:
  // Returning false from the handler stops the parse (feed returns at once).
  using Handler = std::function<bool(const SseEvent&)>;

  static constexpr std::size_t kDefaultMaxEvent = 64u << 20;
  static constexpr std::size_t kMaxStray = 64u << 10;

  explicit SseParser(std::size_t max_event_bytes = kDefaultMaxEvent) : max_event_(max_event_bytes) {}

  // Parses `bytes`, calling `on_event` for each event completed in them.
  // Fails when a line or an event grows past the size limit.
  Status feed(std::string_view bytes, const Handler& on_event);
  // At the end of the stream: a last line without line ending counts as a
  // line, and a last event without its blank line is delivered too.
  Status finish(const Handler& on_event);

  // True once the handler asked to stop.
  bool stopped() const { return stopped_; }
  std::size_t events() const { return events_; }
  // Non-field lines seen so far (at most kMaxStray bytes), "\n"-separated.
  const std::string& stray() const { return stray_; }

 private:
  Status line(std::string_view l, const Handler& on_event);
  bool dispatch(const Handler& on_event);

  std::size_t max_event_;
  std::string partial_;  // an unfinished line
  bool after_cr_ = false;  // the last byte was CR: a following LF belongs to it
  SseEvent cur_;
  bool has_data_ = false;
  bool stopped_ = false;
  std::size_t events_ = 0;
  std::string stray_;
};

}  // namespace quorrin::llm
