// UTF-8 helpers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorrin::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the first code point of `s`. Sets *len to the bytes consumed (1
// for an invalid byte, which yields kReplacement; 0 for empty input).
char32_t decode(std::string_view s, size_t* len);
void append(std::string& out, char32_t r);

bool valid(std::string_view s);
// Every invalid sequence replaced by U+FFFD.
std::string sanitize(std::string_view s);
// Largest n <= max such that s[0, n) does not end inside a character: moves
// back while the byte at the cut is a continuation byte.
size_t cut_boundary(std::string_view s, size_t max);
// s cut to at most max bytes at a character boundary.
std::string_view truncate(std::string_view s, size_t max);
// Number of code points (invalid bytes count one each).
size_t count(std::string_view s);

// Iterates code points: for (char32_t r : utf8::Runes(s)).
class Runes {
 public:
  explicit Runes(std::string_view s) : s_(s) {}
  class iterator {
   public:
    iterator(std::string_view s, size_t pos) : s_(s), pos_(pos) { load(); }
    char32_t operator*() const { return cur_; }
    size_t offset() const { return pos_; }
    iterator& operator++() {
      pos_ += len_;
      load();
      return *this;
    }
    bool operator!=(const iterator& o) const { return pos_ != o.pos_; }

   private:
    void load() {
      if (pos_ < s_.size()) cur_ = decode(s_.substr(pos_), &len_);
      else len_ = 0;
    }
    std::string_view s_;
    size_t pos_;
    size_t len_ = 0;
    char32_t cur_ = 0;
  };
  iterator begin() const { return iterator(s_, 0); }
  iterator end() const { return iterator(s_, s_.size()); }

 private:
  std::string_view s_;
};

}  // namespace quorrin::utf8
