#include "tools/search.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "tools/walk.hpp"
#include "util/paths.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace quorrin::tools {

namespace {

// ---- shell patterns --------------------------------------------------------
//
// Same grammar and the same chunk-by-chunk matching as the usual shell
// pattern matcher of path libraries: the pattern is cut into runs of stars
// followed by a literal chunk, each chunk matched at the leftmost position
// that lets the rest go on.

enum class Verdict { No, Yes, Bad };

void scanChunk(std::string_view& pattern, bool& star, std::string_view& chunk) {
  star = false;
  while (!pattern.empty() && pattern[0] == '*') {
    pattern.remove_prefix(1);
    star = true;
  }
  bool in_range = false;
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\') {
      if (i + 1 < pattern.size()) ++i;
    } else if (c == '[') {
      in_range = true;
    } else if (c == ']') {
      in_range = false;
    } else if (c == '*' && !in_range) {
      break;
    }
  }
  chunk = pattern.substr(0, i);
  pattern.remove_prefix(i);
}

// One character of a class: the rune, or false for a malformed class.
bool classChar(std::string_view& chunk, char32_t& r) {
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') return false;
  if (chunk[0] == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return false;
  }
  size_t n = 0;
  r = utf8::decode(chunk, &n);
  if (r == utf8::kReplacement && n == 1) return false;
  chunk.remove_prefix(n);
  return !chunk.empty();
}

// Matches `chunk` at the start of `s`; on success `rest` is what is left.
Verdict matchChunk(std::string_view chunk, std::string_view s, std::string_view& rest) {
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    switch (chunk[0]) {
      case '[': {
        char32_t r = 0;
        if (!failed) {
          size_t n = 0;
          r = utf8::decode(s, &n);
          s.remove_prefix(n);
        }
        chunk.remove_prefix(1);
        bool negated = false;
        if (!chunk.empty() && chunk[0] == '^') {
          negated = true;
          chunk.remove_prefix(1);
        }
        bool match = false;
        int nrange = 0;
        for (;;) {
          if (!chunk.empty() && chunk[0] == ']' && nrange > 0) {
            chunk.remove_prefix(1);
            break;
          }
          char32_t lo = 0;
          if (!classChar(chunk, lo)) return Verdict::Bad;
          char32_t hi = lo;
          if (chunk[0] == '-') {
            chunk.remove_prefix(1);
            if (!classChar(chunk, hi)) return Verdict::Bad;
          }
          if (lo <= r && r <= hi) match = true;
          ++nrange;
        }
        if (match == negated) failed = true;
        break;
      }
      case '?':
        if (!failed) {
          if (s[0] == '/') failed = true;
          size_t n = 0;
          utf8::decode(s, &n);
          s.remove_prefix(n);
        }
        chunk.remove_prefix(1);
        break;
      case '\\':
        chunk.remove_prefix(1);
        if (chunk.empty()) return Verdict::Bad;
        [[fallthrough]];
      default:
        if (!failed) {
          if (chunk[0] != s[0]) failed = true;
          s.remove_prefix(1);
        }
        chunk.remove_prefix(1);
        break;
    }
  }
  if (failed) return Verdict::No;
  rest = s;
  return Verdict::Yes;
}

Verdict shellMatchImpl(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    bool star = false;
    std::string_view chunk;
    scanChunk(pattern, star, chunk);
    if (star && chunk.empty()) return name.find('/') == std::string_view::npos ? Verdict::Yes : Verdict::No;
    std::string_view t;
    Verdict v = matchChunk(chunk, name, t);
    if (v == Verdict::Yes && (t.empty() || !pattern.empty())) {
      name = t;
      continue;
    }
    if (v == Verdict::Bad) return Verdict::Bad;
    bool advanced = false;
    if (star) {
      for (size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        Verdict w = matchChunk(chunk, name.substr(i + 1), t);
        if (w == Verdict::Yes) {
          if (pattern.empty() && !t.empty()) continue;
          name = t;
          advanced = true;
          break;
        }
        if (w == Verdict::Bad) return Verdict::Bad;
      }
    }
    if (advanced) continue;
    // A failed match still reports a malformed remainder.
    while (!pattern.empty()) {
      scanChunk(pattern, star, chunk);
      std::string_view ignored;
      if (matchChunk(chunk, "", ignored) == Verdict::Bad) return Verdict::Bad;
    }
    return Verdict::No;
  }
  return name.empty() ? Verdict::Yes : Verdict::No;
}

std::string_view lastSegment(std::string_view rel) {
  size_t i = rel.rfind('/');
  return i == std::string_view::npos ? rel : rel.substr(i + 1);
}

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

}  // namespace

bool shellMatch(std::string_view pattern, std::string_view name) {
  return shellMatchImpl(pattern, name) == Verdict::Yes;
}

bool matchGlob(std::string_view pattern, std::string_view rel, bool base_only) {
  if (base_only) return shellMatch(pattern, lastSegment(rel));
  if (pattern.substr(0, 3) != "**/") return shellMatch(pattern, rel);
  std::string_view rest = pattern.substr(3);
  if (shellMatch(rest, rel)) return true;
  for (size_t i = rel.find('/'); i != std::string_view::npos; i = rel.find('/', i + 1)) {
    if (shellMatch(rest, rel.substr(i + 1))) return true;
  }
  return false;
}

std::vector<FoundFile> collectFiles(const std::string& root, std::string pattern, bool want_size) {
  std::replace(pattern.begin(), pattern.end(), '\\', '/');
  const bool base_only = pattern.find('/') == std::string::npos;
  const bool all = pattern == "**/*" || pattern == "*";
  std::vector<FoundFile> out;
  walkTree(root, [&](const WalkEntry& e) {
    if (!all && !matchGlob(pattern, e.rel(), base_only)) return WalkAction::Continue;
    FoundFile f;
    f.rel.assign(e.rel());
    f.is_link = e.is_symlink();
    FileInfo info = e.lstat();
    if (info.ok) {
      f.mod_time = info.mod_time;
      if (want_size && !f.is_link) f.size = info.size;
    }
    if (want_size && f.is_link) {
      FileInfo target = e.stat();
      if (target.ok) f.size = target.size;
    }
    out.push_back(std::move(f));
    return WalkAction::Continue;
  });
  std::stable_sort(out.begin(), out.end(),
                   [](const FoundFile& a, const FoundFile& b) { return a.mod_time > b.mod_time; });
  return out;
}

std::vector<std::string> globFiles(const std::string& root, const std::string& pattern) {
  std::vector<std::string> out;
  for (const auto& f : collectFiles(root, pattern, false)) out.push_back(joinRel(root, f.rel));
  return out;
}

std::string joinRel(const std::string& root, std::string_view rel) {
  if (rel == ".") return root;
  std::string out;
  out.reserve(root.size() + 1 + rel.size());
  out += root;
  if (out.empty() || out.back() != '/') out += '/';
  out += rel;
  return out;
}

std::string displayPath(const std::string& workspace, const std::string& abs_path) {
  if (workspace.empty()) return abs_path;
  auto r = paths::rel(workspace, abs_path);
  return r ? *r : abs_path;
}

std::string cutLine(std::string_view line) {
  if (line.size() <= kMaxShownLine) return std::string(line);
  std::string out(line.substr(0, kMaxShownLine));
  out += "…";
  return out;
}

// ---- line search -------------------------------------------------------

LineSearcher::LineSearcher(const re2::RE2& re) : re_(re) {
  if (!needsLineByLine(re.pattern())) {
    RE2::Options opts = re.options();
    opts.set_log_errors(false);
    auto block = std::make_unique<RE2>("(?m)" + re.pattern(), opts);
    if (block->ok()) block_re_ = std::move(block);
  }
}

LineSearcher::~LineSearcher() = default;

LineSearcher::Outcome LineSearcher::scan(const std::string& path,
                                         const std::function<bool(int64_t, std::string_view)>& on_line) {
  InputFile file;
  if (!file.open(path)) return Outcome::OpenFailed;
  if (!buf_) buf_.reset(new char[kMaxLineBytes]);
  char* const buf = buf_.get();
  size_t len = 0;
  int64_t line = 1;
  bool eof = false;
  for (;;) {
    while (!eof && len < kMaxLineBytes) {
      int64_t r = file.read(buf + len, kMaxLineBytes - len);
      if (r < 0) return Outcome::ReadFailed;
      if (r == 0) eof = true;
      len += static_cast<size_t>(r);
    }
    size_t block_end = len;
    if (!eof) {
      const void* nl = ::memrchr(buf, '\n', len);
      if (nl == nullptr) return Outcome::LineTooLong;
      block_end = static_cast<size_t>(static_cast<const char*>(nl) - buf) + 1;
    }
    // Drop the CR of every CR LF (and of a last line without LF) in place.
    size_t m = block_end;
    if (std::memchr(buf, '\r', block_end) != nullptr) {
      size_t w = 0;
      for (size_t i = 0; i < block_end; ++i) {
        if (buf[i] == '\r' && (i + 1 == block_end ? eof : buf[i + 1] == '\n')) continue;
        buf[w++] = buf[i];
      }
      m = w;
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
  const re2::StringPiece text(p, n);
  while (pos < n) {
    re2::StringPiece m;
    if (!block_re_->Match(text, pos, n, RE2::UNANCHORED, &m, 1)) break;
    const size_t q = static_cast<size_t>(m.data() - p);
    if (q == n && p[n - 1] == '\n') break;  // empty match after the last line
    size_t ls = q;
    if (ls > pos) {
      const void* nl = ::memrchr(p + pos, '\n', ls - pos);
      ls = nl ? static_cast<size_t>(static_cast<const char*>(nl) - p) + 1 : pos;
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

Result<std::vector<std::string>> grepFile(LineSearcher& searcher, const std::string& path, int max) {
  std::vector<std::string> out;
  if (max <= 0) return out;
  auto outcome = searcher.scan(path, [&](int64_t number, std::string_view line) {
    out.push_back(fmt::format("Line {}: {}", number, trim(cutLine(line))));
    return static_cast<int>(out.size()) < max;
  });
  switch (outcome) {
    case LineSearcher::Outcome::OpenFailed:
      return fail("open " + path + ": cannot open file");
    case LineSearcher::Outcome::ReadFailed:
      return fail("read " + path + ": read failed");
    case LineSearcher::Outcome::LineTooLong:
      return fail("read " + path + ": token too long");
    default:
      return out;
  }
}

}  // namespace quorrin::tools
