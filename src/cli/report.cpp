/*
 * Shapes what `ask` and `chat` report on standard error. Free helpers measure terminal columns,
 * cut text at either end with an ellipsis, fold whitespace, and pick a one-line StepSummary from a
 * call's JSON input. TurnReport takes the observer callbacks under one mutex. When live, a step's
 * start draws a pending line that its end redraws in place. Reasoning rewrites one dim line that
 * any other event clears first. Answer text goes to standard output, with out_open_ noting an
 * unfinished last line. Finish marks a still-running step as stopped.
 */
#include "cli/report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>

#include "agent/tool_dispatch.hpp"
#include "tools/files/patch.hpp"
#include "util/json.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace quorrin::cli {

namespace {

constexpr std::string_view kBold = "1";
constexpr std::string_view kDim = "2";
constexpr std::string_view kRed = "31";
constexpr std::string_view kClearLine = "\r\033[K";
constexpr std::string_view kEllipsis = "…";
constexpr std::string_view kThinking = "thinking: ";
// A summary longer than this is cut even where the line has room.
constexpr int kSummaryColumns = 72;

int runeWidth(char32_t r) {
  // C0 and C1 controls take no column, nor do combining diacritics, zero-width characters and
  // variation selectors; everything outside kWide counts as one.
  if (r == 0 || r < 0x20 || (r >= 0x7f && r < 0xa0)) return 0;
  if ((r >= 0x0300 && r <= 0x036f) || (r >= 0x200b && r <= 0x200f) || (r >= 0xfe00 && r <= 0xfe0f)) return 0;
  struct Range {
    char32_t from, to;
  };
  static constexpr Range kWide[] = {
      {0x1100, 0x115f},   {0x2e80, 0x303e},   {0x3041, 0x33ff},   {0x3400, 0x4dbf},  {0x4e00, 0x9fff},
      {0xa000, 0xa4cf},   {0xac00, 0xd7a3},   {0xf900, 0xfaff},   {0xfe30, 0xfe4f},  {0xff00, 0xff60},
      {0xffe0, 0xffe6},   {0x1f300, 0x1f64f}, {0x1f900, 0x1f9ff}, {0x20000, 0x3fffd},
  };
  for (const auto& range : kWide) {
    if (r >= range.from && r <= range.to) return 2;
  }
  return 1;
}

// `s` cut to at most `columns` columns, ending in "…" when cut.
std::string fitColumns(std::string_view s, int columns) {
  if (columns <= 0) return {};
  if (DisplayWidth(s) <= columns) return std::string(s);
  std::string out;
  int used = 0;
  for (auto it = utf8::Runes(s).begin(); it != utf8::Runes(s).end(); ++it) {
    int w = runeWidth(*it);
    // One column is saved for the ellipsis: with columns 5, "abcdefgh" gives "abcd…".
    if (used + w > columns - 1) break;
    utf8::append(out, *it);
    used += w;
  }
  out += kEllipsis;
  return out;
}

// The last `columns` columns of `s`, starting with "…" when cut.
std::string tailColumns(std::string_view s, int columns) {
  if (columns <= 0) return {};
  if (DisplayWidth(s) <= columns) return std::string(s);
  std::vector<char32_t> runes;
  for (char32_t r : utf8::Runes(s)) runes.push_back(r);
  int used = 0;
  size_t from = runes.size();
  // Walks back from the end while each rune still fits beside the ellipsis: with columns 4,
  // "abcdef" gives "…def".
  while (from > 0 && used + runeWidth(runes[from - 1]) <= columns - 1) {
    used += runeWidth(runes[from - 1]);
    --from;
  }
  std::string out(kEllipsis);
  for (size_t i = from; i < runes.size(); ++i) utf8::append(out, runes[i]);
  return out;
}

// Runs of whitespace (line breaks included) become one blank; controls go.
std::string foldSpace(std::string_view s, bool after_space) {
  std::string out;
  for (char32_t r : utf8::Runes(s)) {
    if (r == ' ' || r == '\t' || r == '\n' || r == '\r' || r == '\f' || r == '\v') {
      // A true `after_space` drops leading whitespace, so folding can continue across pieces whose
      // text so far ends in a blank.
      if (!after_space) out += ' ';
      after_space = true;
      continue;
    }
    if (r < 0x20 || r == 0x7f) continue;
    utf8::append(out, r);
    after_space = false;
  }
  return out;
}

std::string firstLine(std::string_view s) {
  std::string t = trim(s);
  size_t nl = t.find('\n');
  std::string line = trim(nl == std::string::npos ? std::string_view(t) : std::string_view(t).substr(0, nl));
  // The rest of a multi-line text is marked by " …" after the first line.
  if (nl != std::string::npos) line += " …";
  return foldSpace(line, false);
}

std::string withThousands(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit whose remaining count is a multiple of three: 1234567 gives
    // "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

const Json* stringMember(const Json& j, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    auto it = j.find(k);
    // The first of `keys`, in the given order, holding a non-blank string wins.
    if (it != j.end() && it->is_string() && !trim(it->get_ref<const std::string&>()).empty()) return &*it;
  }
  return nullptr;
}

// The files a unified diff changes.
std::string patchedFiles(const std::string& patch) {
  std::vector<std::string> files;
  for (const auto& f : tools::files::splitPatchFiles(patch)) {
    // A deleted file's new path is /dev/null, so its old path names it; a created file's old path
    // /dev/null is skipped.
    const std::string& name = f.newPath.empty() || f.newPath == "/dev/null" ? f.oldPath : f.newPath;
    if (!name.empty() && name != "/dev/null") files.push_back(name);
  }
  return join(files, ", ");
}

}  // namespace

int DisplayWidth(std::string_view s) {
  int w = 0;
  for (char32_t r : utf8::Runes(s)) w += runeWidth(r);
  return w;
}

std::optional<ReportStyle> ChooseReport(const Console& console, bool quiet, bool verbose, bool no_color) {
  if (quiet) return std::nullopt;
  ReportStyle style;
  style.stream_answer = console.out_terminal;
  // A terminal standard error reports live even without `verbose`; otherwise only `verbose`
  // reports, as plain lines. stream_answer follows standard output alone.
  if (console.err_terminal) {
    style.live = true;
    style.color = !no_color;
    style.columns = console.columns > 0 ? console.columns : 80;
    return style;
  }
  if (!verbose) return std::nullopt;
  return style;
}

std::string StepSummary(const std::string& input) {
  auto parsed = parse_json(input);
  std::string summary;
  if (!parsed || !parsed->is_object()) {
    summary = firstLine(input);
  } else {
    const Json& j = *parsed;
    if (const Json* v = stringMember(j, {"file_path", "command", "pattern", "query", "url", "path", "symbol", "name",
                                         "skill", "description", "prompt", "task", "content"})) {
      summary = firstLine(v->get_ref<const std::string&>());
      // A search names where it looks too.
      if (v == stringMember(j, {"pattern", "query"})) {
        if (const Json* where = stringMember(j, {"path"})) summary += " in " + firstLine(where->get<std::string>());
      }
    } else if (const Json* p = stringMember(j, {"patch"})) {
      summary = patchedFiles(p->get<std::string>());
    } else if (auto it = j.find("todos"); it != j.end() && it->is_array()) {
      summary = fmt::format("{} item{}", it->size(), it->size() == 1 ? "" : "s");
    } else {
      // With no known member, the first non-blank string member in the object's iteration order is
      // used.
      for (const auto& [key, value] : j.items()) {
        if (value.is_string() && !trim(value.get_ref<const std::string&>()).empty()) {
          summary = firstLine(value.get<std::string>());
          break;
        }
      }
    }
  }
  return fitColumns(summary, kSummaryColumns);
}

std::string FormatDuration(int64_t ms) {
  if (ms < 0) ms = 0;
  if (ms < 1000) return fmt::format("{} ms", ms);
  // Below a minute tenths show (1234 ms gives "1.2 s"); from a minute on, whole seconds (125000 ms
  // gives "2m 05s").
  if (ms < 60'000) return fmt::format("{:.1f} s", static_cast<double>(ms) / 1000.0);
  int64_t s = ms / 1000;
  return fmt::format("{}m {:02}s", s / 60, s % 60);
}

TurnReport::TurnReport(std::ostream& out, std::ostream& err, ReportStyle style)
    : out_(out), err_(err), style_(style) {}

llm::Observer TurnReport::Observer() {
  llm::Observer o;
  o.OnApproval = [this](const llm::ApprovalRequest& req) {
    stepStarted(req.Tool, req.Input);
    return true;
  };
  o.OnStep = [this](const llm::Step& s) { stepEnded(s); };
  o.OnCompress = [this](const llm::CompressionStats& c) { compressed(c); };
  if (style_.live) o.OnReasoning = [this](const std::string& piece) { reasoning(piece); };
  if (style_.stream_answer) o.OnDelta = [this](const std::string& piece) { text(piece); };
  return o;
}

int TurnReport::columns() const {
  // Measuring each time lets a resize take effect on the next line; no measure, or a result of 0,
  // falls back to style_.columns.
  int now = style_.measure ? style_.measure() : 0;
  return now > 0 ? now : style_.columns;
}

std::string TurnReport::paint(std::string_view sgr, std::string_view text) const {
  if (!style_.color || text.empty()) return std::string(text);
  return fmt::format("\033[{}m{}\033[0m", sgr, text);
}

std::string TurnReport::stepLine(const std::string& tool, const std::string& summary, const std::string& tail,
                                 const std::string& failure) const {
  std::string shown_summary = summary;
  std::string shown_failure = failure;
  if (style_.live) {
    // One column short of the width, so the terminal never wraps the line
    // (a wrapped line cannot be rewritten in place).
    int room = columns() - 1 - DisplayWidth(tool) - DisplayWidth(tail);
    // One more column for the blank between tool and summary.
    if (!shown_summary.empty()) room -= 1;
    int want = DisplayWidth(shown_summary) + DisplayWidth(shown_failure);
    if (want > room) {
      // The summary gets at least half the room, more when the failure is short, and the failure
      // the rest. With room 40, summary 50 and failure 10, the summary is cut to 30 columns and
      // the failure keeps 10.
      int for_summary = std::min(DisplayWidth(shown_summary), std::max(room / 2, room - DisplayWidth(shown_failure)));
      shown_summary = fitColumns(shown_summary, std::max(0, for_summary));
      shown_failure = fitColumns(shown_failure, std::max(0, room - DisplayWidth(shown_summary)));
    }
  }
  std::string line = paint(kBold, tool);
  if (!shown_summary.empty()) line += " " + shown_summary;
  line += paint(kDim, tail);
  if (!shown_failure.empty()) line += paint(kRed, shown_failure);
  return line;
}

void TurnReport::clearReasoning() {
  if (!reasoning_shown_) return;
  err_ << kClearLine;
  reasoning_shown_ = false;
  thought_.clear();
}

void TurnReport::endOpenLine() {
  if (!out_open_) return;
  err_ << '\n';
  out_open_ = false;
}

void TurnReport::stepStarted(const std::string& tool, const std::string& input) {
  std::lock_guard lock(mu_);
  // The reasoning line is cleared and an open answer line ended first, so the step line starts at
  // column 0.
  clearReasoning();
  endOpenLine();
  running_ = Running{tool, StepSummary(input), std::chrono::steady_clock::now()};
  if (!style_.live) return;
  // No newline: the step's end clears this pending line and draws the finished one in its place.
  err_ << stepLine(tool, running_->summary, " …", "") << std::flush;
}

void TurnReport::stepEnded(const llm::Step& step) {
  std::lock_guard lock(mu_);
  clearReasoning();
  endOpenLine();
  std::string summary;
  // Only a matching tool completes the pending line. Otherwise the pending line is left as written
  // and the finished step gets its own line below it.
  if (running_ && running_->tool == step.Tool) {
    summary = running_->summary;
    if (style_.live) err_ << kClearLine;
  } else {
    if (running_ && style_.live) err_ << '\n';  // leave that line as it is
    summary = StepSummary(step.Input);
  }
  running_.reset();
  std::string failure;
  if (!step.Err.empty()) failure = " · failed: " + firstLine(step.Err);
  err_ << stepLine(step.Tool, summary, " · " + FormatDuration(step.DurationMs), failure) << '\n' << std::flush;
}

void TurnReport::compressed(const llm::CompressionStats& stats) {
  std::lock_guard lock(mu_);
  clearReasoning();
  endOpenLine();
  std::string note = fmt::format("context compressed: {} → {} tokens", withThousands(stats.TokensBefore),
                                 withThousands(stats.TokensAfter));
  if (stats.DroppedToolResults > 0) {
    note += fmt::format(", {} tool result{} shortened", stats.DroppedToolResults,
                        stats.DroppedToolResults == 1 ? "" : "s");
  }
  err_ << paint(kDim, note) << '\n' << std::flush;
}

void TurnReport::reasoning(const std::string& piece) {
  std::lock_guard lock(mu_);
  if (running_) return;  // a step's line is on screen
  endOpenLine();
  // Passing whether thought_ ends in a blank folds whitespace across the seam between pieces too.
  thought_ += foldSpace(piece, thought_.empty() || thought_.back() == ' ');
  // Only the end is shown: keep what one line can hold.
  const int width = columns();
  // thought_ is kept bounded: once it holds more than twice keep bytes (4 per column, at least
  // 80), only about the last keep bytes remain, cut at a UTF-8 boundary.
  if (size_t keep = static_cast<size_t>(std::max(width, 20)) * 4; thought_.size() > 2 * keep) {
    thought_.erase(0, utf8::cut_boundary(thought_, thought_.size() - keep));
  }
  int room = width - 1 - DisplayWidth(kThinking);
  // kClearLine returns to column 0 and erases, so each piece redraws the same line.
  err_ << kClearLine << paint(kDim, std::string(kThinking) + tailColumns(trim(thought_), room)) << std::flush;
  reasoning_shown_ = true;
}

void TurnReport::text(const std::string& piece) {
  if (piece.empty() || agent::IsToolAnnotation(piece)) return;
  std::lock_guard lock(mu_);
  clearReasoning();
  // Standard error is flushed first, so earlier report lines appear before this text when both
  // streams share a terminal.
  err_ << std::flush;
  out_ << piece << std::flush;
  // An unended line makes the next step or notice end it on standard error first, via endOpenLine.
  out_open_ = piece.back() != '\n';
}

void TurnReport::Finish(bool failed) {
  std::lock_guard lock(mu_);
  clearReasoning();
  // Only on failure is the open answer line ended here; after an answer the caller ends it on
  // standard output.
  if (failed) endOpenLine();
  if (running_) {
    if (style_.live) err_ << kClearLine;
    // A step that never ended is timed from the start kept in running_.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                    running_->started)
                  .count();
    err_ << stepLine(running_->tool, running_->summary, " · " + FormatDuration(ms) + " · stopped", "") << '\n';
    running_.reset();
  }
  err_ << std::flush;
}

}  // namespace quorrin::cli
