/*
 * Computes line diffs for previews. diffLines splits both texts with splitLines. It then runs
 * lcs_diff and trims the result to context windows with with_gaps, or, when either side has more
 * than kDiffMaxLines lines, uses coarse_diff, which shows only the heads of both texts. Each
 * DiffLine has a kind of ctx, add or del, with 1-based old and new line numbers and 0 for the side
 * it lacks. gap_marker lines stand for skipped runs, and countChanges tallies the add and del
 * lines of a result.
 */
#include "tools/files/diff.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "util/strings.hpp"

namespace quorrin::tools::files {

namespace {

// The text is copied into an owned string, so the result outlives the string_views it was built
// from.
DiffLine make_line(const char* kind, int64_t old_no, int64_t new_no, std::string_view text) {
  DiffLine d;
  d.kind = kind;
  d.oldNo = old_no;
  d.newNo = new_no;
  d.text = std::string(text);
  return d;
}

// Full diff through the longest common subsequence. Lines are interned to
// integers first so the quadratic fill compares numbers, not strings.
std::vector<DiffLine> lcs_diff(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  std::vector<DiffLine> out;
  out.reserve(a.size() + b.size());

  // A common prefix is walked identically with or without the table (equal
  // lines are always taken first), so it needs no cells.
  size_t p = 0;
  while (p < a.size() && p < b.size() && a[p] == b[p]) {
    out.push_back(make_line("ctx", static_cast<int64_t>(p + 1), static_cast<int64_t>(p + 1), a[p]));
    ++p;
  }
  const size_t n = a.size() - p;
  const size_t m = b.size() - p;

  // Equal lines get the same id, assigned in first-seen order over a and then b. The map keys are
  // views into the caller's texts and live only during the call.
  std::unordered_map<std::string_view, uint32_t> ids;
  ids.reserve(n + m);
  auto intern = [&](std::string_view s) {
    auto [it, inserted] = ids.emplace(s, static_cast<uint32_t>(ids.size()));
    return it->second;
  };
  std::vector<uint32_t> ia(n), ib(m);
  for (size_t i = 0; i < n; ++i) ia[i] = intern(a[p + i]);
  for (size_t j = 0; j < m; ++j) ib[j] = intern(b[p + j]);

  // Row width. The table is (n+1) by (m+1), and cell [i][j] holds the LCS length of ia[i..] and
  // ib[j..]. Row n and column m stay zero as the base cases.
  const size_t w = m + 1;
  {
    // 16-bit cells: an LCS length never exceeds kDiffMaxLines.
    std::vector<uint16_t> table((n + 1) * w, 0);
    // Filled bottom-up from the last row and column, so each cell's right and lower neighbours are
    // already known.
    for (size_t i = n; i-- > 0;) {
      uint16_t* row = &table[i * w];
      const uint16_t* below = &table[(i + 1) * w];
      const uint32_t ai = ia[i];
      for (size_t j = m; j-- > 0;) {
        if (ai == ib[j]) row[j] = static_cast<uint16_t>(below[j + 1] + 1);
        else row[j] = std::max(below[j], row[j + 1]);
      }
    }

    size_t i = 0, j = 0;
    // Equal ids are taken as context. Otherwise the walk steps toward the neighbour with the
    // longer remaining LCS. Ties go to deletion, so a replaced line shows its del before its add.
    while (i < n && j < m) {
      if (ia[i] == ib[j]) {
        out.push_back(make_line("ctx", static_cast<int64_t>(p + i + 1), static_cast<int64_t>(p + j + 1), a[p + i]));
        ++i;
        ++j;
      } else if (table[(i + 1) * w + j] < table[i * w + j + 1]) {
        out.push_back(make_line("add", 0, static_cast<int64_t>(p + j + 1), b[p + j]));
        ++j;
      } else {
        out.push_back(make_line("del", static_cast<int64_t>(p + i + 1), 0, a[p + i]));
        ++i;
      }
    }
    // Whatever one side has left once the other is used up is all deletions or all additions.
    for (; i < n; ++i) out.push_back(make_line("del", static_cast<int64_t>(p + i + 1), 0, a[p + i]));
    for (; j < m; ++j) out.push_back(make_line("add", 0, static_cast<int64_t>(p + j + 1), b[p + j]));
  }  // the table is released here, before filtering
  return out;
}

// A negative context means 3. Each changed line marks itself and up to context lines on each side,
// and each unmarked run becomes one gap marker. Example with context 1 and lines ctx, ctx, del,
// ctx, ctx: indices 1 to 3 are marked, giving gap, ctx, del, ctx, gap.
std::vector<DiffLine> with_gaps(std::vector<DiffLine> lines, int context) {
  if (context < 0) context = 3;
  const size_t n = lines.size();
  std::vector<bool> marked(n, false);
  for (size_t k = 0; k < n; ++k) {
    if (lines[k].kind == "ctx") continue;
    // Clamped at 0 to avoid size_t underflow near the start. This loop only runs when n > 0, so n
    // - 1 below cannot wrap.
    size_t lo = k >= static_cast<size_t>(context) ? k - static_cast<size_t>(context) : 0;
    size_t hi = std::min(n - 1, k + static_cast<size_t>(context));
    for (size_t x = lo; x <= hi; ++x) marked[x] = true;
  }
  std::vector<DiffLine> out;
  bool skipped = false;
  for (size_t k = 0; k < n; ++k) {
    if (!marked[k]) {
      skipped = true;
      continue;
    }
    if (skipped) {
      out.push_back(gap_marker());
      skipped = false;
    }
    out.push_back(std::move(lines[k]));
  }
  if (skipped) out.push_back(gap_marker());
  // At most kDiffMaxPreview lines are kept, followed by one gap marker standing for the rest.
  if (out.size() > kDiffMaxPreview) {
    out.resize(kDiffMaxPreview + 1);
    out[kDiffMaxPreview] = gap_marker();
  }
  return out;
}

std::vector<DiffLine> coarse_diff(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                                  int context) {
  // Lines shown from each side: 12 for a context of 0 or less, otherwise 4 per context line. For
  // example, context 3 gives 12.
  const size_t limit = context <= 0 ? 12 : 4 * static_cast<size_t>(context);
  std::vector<DiffLine> out;
  for (size_t i = 0; i < a.size() && i < limit; ++i)
    out.push_back(make_line("del", static_cast<int64_t>(i + 1), 0, a[i]));
  // One gap always separates the deleted head from the added head, even when nothing was cut.
  out.push_back(gap_marker());
  for (size_t j = 0; j < b.size() && j < limit; ++j)
    out.push_back(make_line("add", 0, static_cast<int64_t>(j + 1), b[j]));
  return out;
}

}  // namespace

DiffLine gap_marker() {
  DiffLine d;
  d.kind = "ctx";
  // The gap marker's line numbers keep the DiffLine defaults, and the gap flag is what tells it
  // apart from real context.
  d.text = "\xE2\x80\xA6";  // …
  d.gap = true;
  return d;
}

// A single trailing newline, and a CR before it, is dropped first. So "" gives no lines, "\n"
// gives one empty line, "a\r\nb\n" gives a and b, and "a\n\n" gives a and an empty line. A CR is
// stripped from the end of each piece.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> out;
  if (text.empty()) return out;
  if (text.back() == '\n') text.remove_suffix(1);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (text.empty()) {
    out.emplace_back();
    return out;
  }
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    std::string_view piece = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    out.push_back(piece);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

int64_t lineCount(std::string_view text) {
  // White-space-only text counts as 0 lines, whereas splitLines would give at least one.
  if (trim_view(text).empty()) return 0;
  return static_cast<int64_t>(splitLines(text).size());
}

std::vector<DiffLine> diffLines(std::string_view old_text, std::string_view new_text, int context) {
  auto a = splitLines(old_text);
  auto b = splitLines(new_text);
  // Above the limit, the fallback avoids the quadratic table and keeps LCS lengths within the
  // 16-bit cells.
  if (a.size() > kDiffMaxLines || b.size() > kDiffMaxLines) return coarse_diff(a, b, context);
  return with_gaps(lcs_diff(a, b), context);
}

std::pair<int64_t, int64_t> countChanges(const std::vector<DiffLine>& lines) {
  int64_t added = 0, removed = 0;
  for (const auto& l : lines) {
    // Gap markers are of kind ctx, so they count as neither additions nor removals.
    if (l.kind == "add") ++added;
    else if (l.kind == "del") ++removed;
  }
  return {added, removed};
}

}  // namespace quorrin::tools::files
