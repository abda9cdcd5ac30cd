/*
 * Fits a request list under a token limit without calling the model. Token counts are a byte-level
 * estimate, not a tokenizer. compressMessages works in two stages: it first shortens the long
 * tool-result notes that are older than the three most recent, then, if the list is still over the
 * limit, foldOldestTurns drops the oldest messages after the first one and puts a bulleted note in
 * their place. fitLimit turns a context budget into the limit, keeping room for the reply. The
 * input list is copied, never changed.
 */
#include "agent/compress.hpp"

#include <algorithm>

#include "util/utf8.hpp"

namespace quorrin::agent {

namespace {

// A note is shortened only above 600 bytes, to 356 head bytes plus 179 tail bytes around the
// marker, about 535 bytes plus the marker.
constexpr size_t kNoteShortenAbove = 600;
constexpr size_t kNoteHead = 356;
constexpr size_t kNoteTail = 179;
constexpr size_t kKeepRecentNotes = 3;
constexpr size_t kFoldListed = 12;
constexpr size_t kFoldLineChars = 160;
constexpr int64_t kImageTokens = 800;

constexpr std::string_view kShortenedMarker =
    "\n…（已压缩，完整结果见上方工具调用记录）…\n";
constexpr std::string_view kFoldHeader = "[较早的对话已压缩。以下是摘要，供你保持上下文：]\n";
constexpr std::string_view kFoldOmitted = "（更早的内容已省略）\n";

// Unicode white space: the ASCII controls and space, NEL, no-break space, the U+2000–U+200A range,
// the line and paragraph separators, and the narrow, mathematical and ideographic spaces.
bool isSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// White-space runs collapsed to one space, trimmed, cut to `max_chars` code
// points.
std::string collapseAndCut(std::string_view s, size_t max_chars) {
  // Leading white space is dropped because pending_space is set only once out has text, and
  // trailing white space is dropped because a space is written only before the next non-space.
  // Example: "  a \n b  " with a limit of 160 gives "a b". The joining space counts as one code
  // point toward the limit.
  std::string out;
  size_t chars = 0;
  bool pending_space = false;
  size_t i = 0;
  while (i < s.size() && chars < max_chars) {
    size_t len = 0;
    char32_t r = utf8::decode(s.substr(i), &len);
    if (isSpace(r)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) {
        out += ' ';
        ++chars;
        pending_space = false;
        if (chars >= max_chars) break;
      }
      out.append(s.substr(i, len));
      ++chars;
    }
    i += len;
  }
  return out;
}

bool isToolNote(const llm::Message& m) {
  // compare on a string shorter than six bytes compares the whole string, so a short or empty
  // content is never taken as a note.
  return m.Role == "user" && m.Content.compare(0, 6, "[tool ") == 0;
}

}  // namespace

// ASCII is counted without decoding. Examples: "hello" is 5 narrow, (5+3)/4 = 2; "ab" followed by
// one CJK ideograph is 1 + 1 = 2.
int64_t estimateTokens(std::string_view text) {
  int64_t narrow = 0;
  int64_t wide = 0;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++narrow;
      ++i;
      continue;
    }
    size_t len = 0;
    char32_t r = utf8::decode(text.substr(i), &len);
    if (r >= 0x2E80) ++wide;
    else ++narrow;
    i += len;
  }
  return (narrow + 3) / 4 + wide;
}

int64_t estimateMessage(const llm::Message& m) {
  // The 4 is a fixed per-message overhead; an image counts only when its data URL is non-empty.
  int64_t n = estimateTokens(m.Content) + estimateTokens(m.Role) + 4;
  for (const auto& img : m.Images) {
    if (!img.DataURL.empty()) n += kImageTokens;
  }
  return n;
}

int64_t estimateMessages(const std::vector<llm::Message>& messages) {
  int64_t n = 0;
  for (const auto& m : messages) n += estimateMessage(m);
  return n;
}

std::string summarizeToolResult(std::string_view text) {
  if (text.size() <= kNoteShortenAbove) return std::string(text);
  size_t head = utf8::cut_boundary(text, kNoteHead);
  // The tail start is moved forward past UTF-8 continuation bytes, so the tail begins on a
  // character and may be slightly shorter than 179 bytes. Example: 1000 bytes gives bytes 0–355,
  // the marker, then bytes 821–999.
  size_t tail = text.size() - kNoteTail;
  while (tail < text.size() && (static_cast<unsigned char>(text[tail]) & 0xC0) == 0x80) ++tail;
  std::string out;
  out.reserve(head + kShortenedMarker.size() + (text.size() - tail));
  out.append(text.substr(0, head));
  out.append(kShortenedMarker);
  out.append(text.substr(tail));
  return out;
}

namespace {

// Only the 12 most recent dropped contents are listed. With 20 dropped, the "omitted" line comes
// first, then items 8 to 19, each collapsed to at most 160 code points.
std::string foldNote(const std::string_view* contents, size_t count) {
  if (count == 0) return std::string();
  std::string out(kFoldHeader);
  size_t first = 0;
  if (count > kFoldListed) {
    out.append(kFoldOmitted);
    first = count - kFoldListed;
  }
  for (size_t i = first; i < count; ++i) {
    out += "- ";
    out += collapseAndCut(contents[i], kFoldLineChars);
    out += '\n';
  }
  return out;
}

}  // namespace

std::string buildFoldNote(const std::vector<std::string_view>& contents) {
  return foldNote(contents.data(), contents.size());
}

std::vector<llm::Message> foldOldestTurns(const std::vector<llm::Message>& messages, int64_t limit) {
  const size_t n = messages.size();
  // With fewer than three messages there is nothing between the first and the last two to drop.
  if (n < 3) return messages;
  // suffix[i] = estimate of messages[i..n).
  std::vector<int64_t> suffix(n + 1, 0);
  for (size_t i = n; i-- > 0;) suffix[i] = suffix[i + 1] + estimateMessage(messages[i]);
  const int64_t head = estimateMessage(messages[0]);

  std::vector<std::string_view> contents;
  contents.reserve(n);
  for (const auto& m : messages) contents.push_back(m.Content);
  // contents + 1 skips the first message, which is always kept and never folded.
  auto buildNote = [&](size_t dropped) { return foldNote(contents.data() + 1, dropped); };

  auto shape = [&](size_t dropped, const std::string& note) {
    std::vector<llm::Message> out;
    out.reserve(n - dropped + 1);
    out.push_back(messages[0]);
    // A note is empty only when nothing was dropped, because foldNote always writes its header for
    // a non-zero count.
    if (dropped > 0 && !note.empty()) out.push_back(llm::Message{"user", note, {}, {}, {}});
    out.insert(out.end(), messages.begin() + static_cast<ptrdiff_t>(dropped + 1), messages.end());
    return out;
  };

  // Tries dropping 0, 1, ... messages after the first and takes the first count that fits, so as
  // few as possible are dropped. d stops at n-3 so the first and last two stay. Example: n = 5
  // allows d = 0..2, and d = 2 keeps messages 0, 3 and 4 plus the note.
  for (size_t d = 0; d + 3 <= n; ++d) {
    std::string note = d > 0 ? buildNote(d) : std::string();
    int64_t est = head + suffix[d + 1];
    // The note is counted as estimateMessage would count a "user" message: content + role + 4.
    if (!note.empty()) est += estimateTokens(note) + estimateTokens("user") + 4;
    if (est <= limit) return shape(d, note);
  }
  // If no count fits, the maximum is dropped anyway, and the result can still exceed the limit.
  size_t d = n - 3;
  return shape(d, buildNote(d));
}

Compressed compressMessages(const std::vector<llm::Message>& messages, int64_t limit) {
  // A limit of zero or less falls back to the default budget itself, not to fitLimit's reduced
  // value.
  if (limit <= 0) limit = kDefaultContextBudget;
  Compressed r;
  r.tokensBefore = estimateMessages(messages);
  if (r.tokensBefore <= limit) {
    r.messages = messages;
    r.tokensAfter = r.tokensBefore;
    return r;
  }
  std::vector<llm::Message> work = messages;
  std::vector<size_t> notes;
  for (size_t i = 0; i < work.size(); ++i) {
    if (isToolNote(work[i])) notes.push_back(i);
  }
  // Only notes older than the three most recent are considered. Example: with five notes, the
  // first two are shortened if they exceed 600 bytes.
  if (notes.size() > kKeepRecentNotes) {
    for (size_t k = 0; k + kKeepRecentNotes < notes.size(); ++k) {
      auto& m = work[notes[k]];
      if (m.Content.size() > kNoteShortenAbove) {
        m.Content = summarizeToolResult(m.Content);
        ++r.shortened;
      }
    }
  }
  int64_t est = estimateMessages(work);
  if (est <= limit) {
    r.messages = std::move(work);
    r.tokensAfter = est;
    r.compressed = r.shortened > 0;
    return r;
  }
  r.messages = foldOldestTurns(work, limit);
  r.tokensAfter = estimateMessages(r.messages);
  r.compressed = true;
  return r;
}

int64_t fitLimit(int64_t budget) {
  if (budget <= 0) budget = kDefaultContextBudget;
  // Reserves the smaller of half the budget and 16000 for the reply. Examples: 0 becomes 120000 -
  // 16000 = 104000; 20000 becomes 20000 - 10000 = 10000.
  return budget - std::min(budget / 2, kMaxReplyReserve);
}

}  // namespace quorrin::agent
