#include "tools/search/line_search.hpp"

#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/bytes.hpp"
#include "platform/dir_walk.hpp"

namespace quorrin::tools::search {

namespace {

// Patterns the line-free block search cannot stand in for: anchors at the
// very start or end of the text, and flag groups that switch multi-line
// mode, mean something else over a block than over one line.
bool needsLineByLine(std::string_view p) {
  if (p.find("\\A") != std::string_view::npos || p.find("\\z") != std::string_view::npos) return true;
  for (size_t i = p.find("(?"); i != std::string_view::npos; i = p.find("(?", i + 2)) {
    for (size_t j = i + 2; j < p.size(); ++j) {
      char c = p[j];
      if (c == 'm') return true;
      if (c != 'i' && c != 's' && c != 'U' && c != '-') break;
    }
  }
  return false;
}

// A pattern that RE2 reads as a plain string of bytes.
bool isPlainLiteral(std::string_view p) {
  return !p.empty() && p.find_first_of("\\.+*?()|[]{}^$\n") == std::string_view::npos;
}

// How common each byte is in source code and prose (C and C++ headers,
// Python, TypeScript, documentation), on a log scale from 0 (never seen)
// to 255 (the blank): a literal search looks for its rarest byte with
// memchr, so that it stops as seldom as possible.
constexpr unsigned char kByteRank[256] = {
    0,   0,   0,   0,   0,   0,   0,   34,  0,   193, 227, 0,   64,  115, 0,   0,    // 0x00
    0,   0,   0,   0,   0,   0,   0,   0,   17,  0,   0,   0,   0,   0,   0,   0,    // 0x10
    255, 163, 206, 201, 185, 152, 172, 198, 211, 211, 207, 167, 209, 205, 212, 217,  // 0x20
    213, 206, 204, 196, 193, 196, 192, 190, 192, 196, 203, 198, 209, 203, 211, 145,  // 0x30
    172, 210, 195, 209, 200, 215, 198, 194, 189, 210, 167, 183, 209, 197, 209, 208,  // 0x40
    204, 158, 208, 215, 212, 193, 182, 180, 190, 183, 162, 186, 182, 186, 138, 229,  // 0x50
    183, 232, 211, 226, 224, 241, 218, 211, 220, 232, 186, 204, 226, 217, 232, 232,  // 0x60
    222, 175, 231, 234, 237, 219, 202, 200, 202, 209, 177, 184, 162, 184, 141, 0,    // 0x70
    131, 88,  102, 91,  87,  95,  90,  95,  96,  95,  90,  92,  97,  98,  85,  95,   // 0x80
    95,  80,  80,  86,  125, 91,  91,  83,  94,  110, 95,  86,  113, 104, 84,  103,  // 0x90
    94,  103, 83,  83,  96,  96,  89,  84,  98,  118, 88,  103, 83,  94,  100, 98,   // 0xa0
    94,  91,  93,  83,  93,  85,  105, 95,  105, 89,  98,  100, 107, 104, 97,  92,   // 0xb0
    0,   0,   116, 127, 77,  86,  43,  0,   38,  52,  21,  34,  41,  0,   50,  63,   // 0xc0
    113, 90,  0,   0,   0,   0,   0,   60,  55,  55,  0,   0,   11,  0,   0,   0,    // 0xd0
    63,  79,  133, 88,  109, 123, 117, 108, 111, 100, 21,  0,   0,   0,   0,   97,   // 0xe0
    72,  0,   0,   11,  11,  0,   11,  0,   0,   0,   0,   0,   0,   30,  0,   0,    // 0xf0
};

int byteRank(unsigned char c) { return kByteRank[c]; }

// A byte that a caseless search must find in either case costs what the
// more common of the two does, and a little more for the second pass.
int caselessRank(unsigned char c) {
  if (c >= 'a' && c <= 'z') return std::max(byteRank(c), byteRank(static_cast<unsigned char>(c - 'a' + 'A'))) + 2;
  return byteRank(c);
}

// The position of the rarest byte of `s`, and its rank.
template <typename Rank>
std::pair<size_t, int> rarestByte(std::string_view s, Rank rank) {
  size_t at = 0;
  int best = 1 << 10;
  for (size_t i = 0; i < s.size(); ++i) {
    const int r = rank(static_cast<unsigned char>(s[i]));
    if (r < best) {
      best = r;
      at = i;
    }
  }
  return {at, best};
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `atom` (lower-case ASCII) occurs in p[0, n) without regard to
// ASCII case. Candidates come from a memchr for the atom's rarest byte
// (at `k`), in both cases when it is a letter.
bool containsCaseless(const char* p, size_t n, std::string_view atom, size_t k) {
  const size_t len = atom.size();
  if (len == 0) return true;
  if (n < len) return false;
  auto matchesAt = [&](size_t start) {
    for (size_t j = 0; j < len; ++j) {
      if (asciiLower(p[start + j]) != atom[j]) return false;
    }
    return true;
  };
  const char lower = atom[k];
  const char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 'a' + 'A') : lower;
  const size_t end = n - len + k + 1;  // candidates for the rare byte lie in [k, end)
  const int variants = upper == lower ? 1 : 2;
  for (int v = 0; v < variants; ++v) {
    const char c = v == 0 ? lower : upper;
    for (size_t i = k; i < end;) {
      const void* hit = std::memchr(p + i, c, end - i);
      if (hit == nullptr) break;
      const size_t h = static_cast<size_t>(static_cast<const char*>(hit) - p);
      if (matchesAt(h - k)) return true;
      i = h + 1;
    }
  }
  return false;
}

const char* lastNewline(const char* p, size_t n) {
  return platform::FindLastByte(p, '\n', n);
}

}  // namespace

LineSearcher::LineSearcher(const re2::RE2& re) : re_(re) {
  if (!needsLineByLine(re.pattern())) {
    RE2::Options opts = re.options();
    opts.set_log_errors(false);
    auto block = std::make_unique<RE2>("(?m)" + re.pattern(), opts);
    if (block->ok()) block_re_ = std::move(block);
  }
  if (isPlainLiteral(re.pattern()) && re.options().case_sensitive() && !re.options().literal()) {
    literal_ = re.pattern();
    auto [at, rank] = rarestByte(literal_, byteRank);
    rare_at_ = at;
    rare_is_rare_ = rank < 200;
  }
  if (literal_.empty()) {
    auto filter = std::make_unique<re2::FilteredRE2>(3);
    RE2::Options opts = re.options();
    opts.set_log_errors(false);
    int id = 0;
    std::vector<std::string> atoms;
    if (filter->Add(re.pattern(), opts, &id) == RE2::NoError) {
      filter->Compile(&atoms);
      bool ascii = !atoms.empty();
      for (const auto& a : atoms) {
        for (char c : a) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      }
      if (ascii) {
        prefilter_ = std::move(filter);
        for (size_t i = 0; i < atoms.size(); ++i) {
          auto [at, rank] = rarestByte(atoms[i], caselessRank);
          atoms_.push_back(Atom{std::move(atoms[i]), at, rank, static_cast<int>(i)});
        }
        std::stable_sort(atoms_.begin(), atoms_.end(), [](const Atom& x, const Atom& y) { return x.rank < y.rank; });
      }
    }
  }
}

bool LineSearcher::blockMayMatch(std::string_view block) {
  if (!prefilter_) return true;
  // Rarest atoms first; as soon as the ones missing rule out every match,
  // the others need not be looked for. Until then an atom not yet looked
  // for counts as present, so no match is ruled out too early.
  absent_.assign(atoms_.size(), false);
  for (const Atom& a : atoms_) {
    if (containsCaseless(block.data(), block.size(), a.text, a.rare_at)) continue;
    absent_[static_cast<size_t>(a.id)] = true;
    present_.clear();
    for (size_t i = 0; i < absent_.size(); ++i) {
      if (!absent_[i]) present_.push_back(static_cast<int>(i));
    }
    potential_.clear();
    prefilter_->AllPotentials(present_, &potential_);
    if (potential_.empty()) return false;
  }
  return true;
}

LineSearcher::~LineSearcher() = default;

LineSearcher::Outcome LineSearcher::scan(const std::string& path,
                                         const std::function<bool(int64_t, std::string_view)>& on_line) {
  platform::InputFile file;
  if (!file.open(path)) return Outcome::OpenFailed;
  return scan(file, on_line);
}

LineSearcher::Outcome LineSearcher::scan(platform::InputFile& file,
                                         const std::function<bool(int64_t, std::string_view)>& on_line) {
  if (!buf_) buf_.reset(new char[kMaxLineBytes]);
  char* const buf = buf_.get();
  size_t len = 0;
  int64_t line = 1;
  bool eof = false;
  // Once the bytes the file had when opened are in, the end is taken as
  // reached without one more read to be told so.
  const int64_t size = file.size();
  int64_t total = 0;
  for (;;) {
    while (!eof && len < kMaxLineBytes) {
      int64_t r = file.read(buf + len, kMaxLineBytes - len);
      if (r < 0) return Outcome::ReadFailed;
      total += r;
      if (r == 0 || total == size) eof = true;
      len += static_cast<size_t>(r);
    }
    size_t block_end = len;
    if (!eof) {
      const char* nl = lastNewline(buf, len);
      if (nl == nullptr) return Outcome::LineTooLong;
      block_end = static_cast<size_t>(nl - buf) + 1;
    }
    // Drop the CR of every CR LF (and of a last line without LF) in place.
    size_t m = block_end;
    if (const void* first = std::memchr(buf, '\r', block_end)) {
      size_t r = static_cast<size_t>(static_cast<const char*>(first) - buf);
      size_t w = r;  // bytes before `w` are final
      size_t from = r;  // start of the bytes not yet copied
      while (r < block_end) {
        const bool dropped = r + 1 == block_end ? eof : buf[r + 1] == '\n';
        if (dropped) {
          std::memmove(buf + w, buf + from, r - from);
          w += r - from;
          from = r + 1;
        }
        const void* next = std::memchr(buf + r + 1, '\r', block_end - r - 1);
        r = next ? static_cast<size_t>(static_cast<const char*>(next) - buf) : block_end;
      }
      std::memmove(buf + w, buf + from, block_end - from);
      m = w + (block_end - from);
    }
    if (m > 0 && !searchBlock(std::string_view(buf, m), line, on_line)) return Outcome::Stopped;
    if (eof) return Outcome::Done;
    line += std::count(buf, buf + m, '\n');
    std::memmove(buf, buf + block_end, len - block_end);
    len -= block_end;
  }
}

bool LineSearcher::searchBlock(std::string_view block, int64_t first_line,
                               const std::function<bool(int64_t, std::string_view)>& on_line) {
  const char* p = block.data();
  const size_t n = block.size();
  size_t pos = 0;
  int64_t line_no = first_line;
  auto lineEnd = [&](size_t from) {
    const void* nl = std::memchr(p + from, '\n', n - from);
    return nl ? static_cast<size_t>(static_cast<const char*>(nl) - p) : n;
  };
  // No line can match when the block lacks the strings every match needs.
  if (!blockMayMatch(block)) return true;
  if (!block_re_) {
    while (pos < n) {
      size_t le = lineEnd(pos);
      re2::StringPiece line(p + pos, le - pos);
      if (RE2::PartialMatch(line, re_) && !on_line(line_no, std::string_view(p + pos, le - pos))) return false;
      ++line_no;
      pos = le + 1;
    }
    return true;
  }
  if (!literal_.empty()) {
    while (pos < n) {
      const size_t q = findLiteral(p, pos, n);
      if (q == std::string_view::npos) break;
      const char* nl = lastNewline(p + pos, q - pos);
      const size_t ls = nl ? static_cast<size_t>(nl - p) + 1 : pos;
      const size_t le = lineEnd(q);
      line_no += std::count(p + pos, p + ls, '\n');
      if (!on_line(line_no, std::string_view(p + ls, le - ls))) return false;
      ++line_no;
      pos = le + 1;
    }
    return true;
  }
  const re2::StringPiece text(p, n);
  while (pos < n) {
    re2::StringPiece m;
    if (!block_re_->Match(text, pos, n, RE2::UNANCHORED, &m, 1)) break;
    const size_t q = static_cast<size_t>(m.data() - p);
    if (q == n && p[n - 1] == '\n') break;  // empty match after the last line
    size_t ls = q;
    if (ls > pos) {
      const char* nl = lastNewline(p + pos, ls - pos);
      ls = nl ? static_cast<size_t>(nl - p) + 1 : pos;
    }
    const size_t le = lineEnd(q);
    line_no += std::count(p + pos, p + ls, '\n');
    const std::string_view line(p + ls, le - ls);
    // A match inside the line is a match of the line; one that runs past
    // its end (a class or \s that took the LF) must be confirmed on the
    // line alone.
    bool hit = q + m.size() <= le || RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), re_);
    if (hit && !on_line(line_no, line)) return false;
    ++line_no;
    pos = le + 1;
  }
  return true;
}

size_t LineSearcher::findLiteral(const char* p, size_t from, size_t n) const {
  const size_t len = literal_.size();
  if (n < len || from > n - len) return std::string_view::npos;
  if (!rare_is_rare_ && len > 1) {
    const char* hit = platform::FindBytes(p + from, n - from, literal_.data(), len);
    return hit ? static_cast<size_t>(hit - p) : std::string_view::npos;
  }
  const char rare = literal_[rare_at_];
  const size_t last_start = n - len;
  size_t i = from + rare_at_;
  while (i <= last_start + rare_at_) {
    const void* hit = std::memchr(p + i, rare, last_start + rare_at_ + 1 - i);
    if (hit == nullptr) break;
    const size_t h = static_cast<size_t>(static_cast<const char*>(hit) - p);
    const size_t start = h - rare_at_;
    if (std::memcmp(p + start, literal_.data(), len) == 0) return start;
    i = h + 1;
  }
  return std::string_view::npos;
}

}  // namespace quorrin::tools::search
