// The reader of named markup elements, <...invoke name="N"...>BODY</...invoke>
// and their <...parameter name="K"...>V</...parameter> values. It takes
// exactly what the markup patterns of patterns.hpp take (the pattern
// stays the definition; a test compares the two), in one pass: the
// patterns' submatches cost tens of thousands of instructions per small
// block and a large file body crawled through them.
#include <cstring>

#include "agent/dialect_text.hpp"
#include "agent/dialects.hpp"

namespace quorrin::agent::dialect {

namespace {

// The pattern language's \s: no vertical tab.
bool reSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

size_t skipReSpace(std::string_view s, size_t at) {
  while (at < s.size() && reSpace(s[at])) ++at;
  return at;
}

}  // namespace

size_t ElementFinder::Memo::find(std::string_view text, size_t from, const std::function<size_t(size_t)>& search) {
  if (valid && this->from <= from && from <= at) return at;
  valid = true;
  this->from = from;
  at = search(from);
  if (at == npos) at = text.size() + 1;  // an answer for every later start too
  return at;
}

ElementFinder::ElementFinder(std::string_view text, std::string_view word) : text_(text), word_(word) {}

size_t ElementFinder::firstOf(Memo& memo, size_t from, std::string_view set) {
  const size_t at = memo.find(text_, from, [&](size_t f) { return text_.find_first_of(set, f); });
  return at > text_.size() ? npos : at;
}

// A closing tag: "</", then no "<" or ">" up to a ">" that the word and
// white space only come before.
size_t ElementFinder::closing(size_t from, size_t& end) {
  const size_t at = close_.find(text_, from, [&](size_t f) {
    for (size_t lt = text_.find("</", f); lt != npos; lt = text_.find("</", lt + 1)) {
      size_t g = lt + 2;
      while (g < text_.size() && text_[g] != '<' && text_[g] != '>') ++g;
      if (g >= text_.size()) return npos;  // no ">" ends any later closing tag either
      if (text_[g] == '<') continue;
      size_t e = g;
      while (e > lt + 2 && reSpace(text_[e - 1])) --e;
      if (e - (lt + 2) >= word_.size() && text_.substr(e - word_.size(), word_.size()) == word_) {
        close_end_ = g + 1;
        return lt;
      }
    }
    return npos;
  });
  if (at > text_.size()) return npos;
  end = close_end_;
  return at;
}

// The opening tag's rest after the word at `p`: white space, "name", "=",
// a quote, the name up to the next quote of either kind, then anything up
// to the first ">". Gives the position after that ">", or npos.
size_t ElementFinder::openingRest(size_t p, std::string_view& name) {
  size_t i = p + word_.size();
  const size_t ws = i;
  i = skipReSpace(text_, i);
  if (i == ws || !startsAt(text_, i, "name")) return npos;
  i = skipReSpace(text_, i + 4);
  if (i >= text_.size() || text_[i] != '=') return npos;
  i = skipReSpace(text_, i + 1);
  if (i >= text_.size() || (text_[i] != '"' && text_[i] != '\'')) return npos;
  const size_t name_from = i + 1;
  const size_t q = firstOf(quote_, name_from, "\"'");
  if (q == npos || q == name_from) return npos;
  const size_t gt = firstOf(gt_, q + 1, ">");
  if (gt == npos) return npos;
  name = text_.substr(name_from, q - name_from);
  return gt + 1;
}

std::optional<NamedElement> ElementFinder::next(size_t from) {
  for (size_t s = text_.find('<', from); s != npos; s = text_.find('<', s + 1)) {
    // The word must come before the tag's first "<" or ">".
    size_t seg_end = s + 1;
    while (seg_end < text_.size() && text_[seg_end] != '<' && text_[seg_end] != '>') ++seg_end;
    const std::string_view seg = text_.substr(0, seg_end);
    for (size_t p = seg.find(word_, s + 1); p != npos; p = seg.find(word_, p + 1)) {
      std::string_view name;
      const size_t body_from = openingRest(p, name);
      if (body_from == npos) continue;
      size_t end = 0;
      const size_t c = closing(body_from, end);
      if (c == npos) continue;
      return NamedElement{s, end, name, text_.substr(body_from, c - body_from)};
    }
    if (seg_end > s + 1) s = seg_end - 1;  // no "<" before seg_end
  }
  return std::nullopt;
}

}  // namespace quorrin::agent::dialect
