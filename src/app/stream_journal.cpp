/*
 * Keeps, for each turn, the chunks it emitted so a returning page can catch up. Open starts or
 * resets a stream; Record numbers each chunk and joins consecutive text fragments into one entry;
 * Finish stores the result, queues the stream as finished and trims old ones; Replay and Await
 * read under the same lock. Record ignores chunks whose stream was never opened or has already
 * finished, so Open must come first.
 */
#include "app/stream_journal.hpp"

#include <algorithm>
#include <chrono>

namespace quorrin::app {

namespace {

// The text key of a chunk that carries only a text fragment ("delta" or
// "reasoning"), else null: those are the runs a journal joins.
const char* text_key(const Json& c) {
  // Only id, delta, done, error, seq and reasoning may appear; any other key makes the chunk
  // unjoinable. For example, {"id":"a","delta":"hi","seq":3} gives "delta",
  // {"id":"a","reasoning":"x"} gives "reasoning", and a chunk with both a delta and reasoning
  // gives null. The seq key is skipped because joined entries already carry one.
  size_t payload = 0;
  for (const auto& [k, v] : c.items()) {
    if (k == "id" || k == "delta" || k == "done" || k == "error" || k == "seq") continue;
    if (k != "reasoning") return nullptr;
    ++payload;
  }
  // A chunk that ends the stream or reports an error is never joined, even if it also carries
  // text.
  if (c.value("done", false) || !c.value("error", std::string()).empty()) return nullptr;
  bool delta = c.contains("delta") && c["delta"].is_string() && !c["delta"].get_ref<const std::string&>().empty();
  if (payload == 0 && delta) return "delta";
  if (payload == 1 && !delta && c["reasoning"].is_string()) return "reasoning";
  return nullptr;
}

}  // namespace

// A keep count of 0 is raised to 1.
StreamJournal::StreamJournal(size_t keep_finished, size_t finished_bytes)
    : keep_finished_(std::max<size_t>(keep_finished, 1)), finished_bytes_(finished_bytes) {}

void StreamJournal::Open(const std::string& id) {
  std::lock_guard lock(mu_);
  // Reopening takes the id out of the finished queue, so trimming cannot erase the new run, and
  // the fresh Stream starts seq again from 0.
  finished_.erase(std::remove(finished_.begin(), finished_.end(), id), finished_.end());
  streams_[id] = Stream{};
}

void StreamJournal::Record(Json& chunk) {
  if (!chunk.is_object() || !chunk.contains("id") || !chunk["id"].is_string()) return;
  std::lock_guard lock(mu_);
  auto it = streams_.find(chunk["id"].get_ref<const std::string&>());
  if (it == streams_.end() || !it->second.running) return;
  Stream& s = it->second;
  // The number is written into the caller's chunk as well, so the chunk sent live carries the same
  // seq as the journalled one.
  chunk["seq"] = ++s.seq;
  const char* key = text_key(chunk);
  if (key && !s.entries.empty()) {
    Entry& prev = s.entries.back();
    // Joining only happens with a previous entry of the same kind; a delta after reasoning starts
    // a new entry. Example: "He" at seq 4, then "llo" at seq 5 give one entry with first 4, last
    // 5, text "Hello" and ends [2, 5].
    if (const char* prev_key = text_key(prev.chunk); prev_key && std::string_view(prev_key) == key) {
      const std::string& piece = chunk[key].get_ref<const std::string&>();
      prev.chunk[key].get_ref<std::string&>() += piece;
      prev.chunk["seq"] = s.seq;
      prev.last = s.seq;
      prev.ends.push_back(prev.chunk[key].get_ref<const std::string&>().size());
      // Joined fragments add only their text length, while other chunks add their serialized size;
      // this total is what the finished byte budget is measured against.
      s.bytes += piece.size();
      return;
    }
  }
  Entry e;
  e.chunk = chunk;
  e.first = e.last = s.seq;
  if (key) e.ends.push_back(chunk[key].get_ref<const std::string&>().size());
  s.bytes += key ? chunk[key].get_ref<const std::string&>().size() : dump_json(chunk).size();
  s.entries.push_back(std::move(e));
}

void StreamJournal::Finish(const std::string& id, const std::string& result) {
  {
    std::lock_guard lock(mu_);
    auto it = streams_.find(id);
    if (it == streams_.end() || !it->second.running) return;
    it->second.running = false;
    it->second.result = result;
    finished_.push_back(id);
    forgetOldLocked();
  }
  cv_.notify_all();
}

void StreamJournal::forgetOldLocked() {
  size_t bytes = 0;
  for (const auto& id : finished_) bytes += streams_[id].bytes;
  // The newest finished stream always stays.
  while (finished_.size() > 1 && (finished_.size() > keep_finished_ || bytes > finished_bytes_)) {
    bytes -= streams_[finished_.front()].bytes;
    streams_.erase(finished_.front());
    finished_.pop_front();
  }
}

StreamReplay StreamJournal::Replay(const std::string& id, int64_t after) const {
  StreamReplay out;
  out.id = id;
  std::lock_guard lock(mu_);
  auto it = streams_.find(id);
  if (it == streams_.end()) return out;
  const Stream& s = it->second;
  out.known = true;
  out.running = s.running;
  out.result = s.result;
  out.last = s.seq;
  for (const auto& e : s.entries) {
    // Entries whose last seq is at or before `after` are already applied; an entry starting after
    // it, or one that is not a text run, is returned whole.
    if (e.last <= after) continue;
    if (e.first > after || e.ends.empty()) {
      out.chunks.push_back(e.chunk);
      continue;
    }
    // A run of fragments the page has partly applied: the rest of its text.
    Json c = e.chunk;
    const char* key = text_key(c);
    std::string& text = c[key].get_ref<std::string&>();
    // `after - first` indexes the text length just after the fragment numbered `after`. With first
    // 4, ends [2, 5] and after 4, ends[0] is 2, so "Hello" becomes "llo"; the copy keeps seq 5.
    text.erase(0, e.ends[static_cast<size_t>(after - e.first)]);
    out.chunks.push_back(std::move(c));
  }
  return out;
}

std::optional<std::string> StreamJournal::Await(const std::string& id, const ContextPtr& ctx) {
  std::unique_lock lock(mu_);
  for (;;) {
    auto it = streams_.find(id);
    if (it == streams_.end()) return std::nullopt;
    // A finished stream hands back its result; a stream that was trimmed away, or never opened,
    // gives nothing at the check above.
    if (!it->second.running) return it->second.result;
    if (ctx && ctx->done()) return std::nullopt;
    // The context has no way to wake this wait; a short slice keeps its
    // end prompt enough for a page that is going away.
    cv_.wait_for(lock, std::chrono::milliseconds(200));
  }
}

}  // namespace quorrin::app
