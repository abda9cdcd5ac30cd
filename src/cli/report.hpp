// What `ask` and `chat` show of a turn while it runs, beside the answer:
// one line per tool step (tool, a short form of its input, how long it
// took, whether it failed), a notice when the history was compressed to fit
// the context, and, on a terminal, the model's reasoning folded into one
// updating line. All of it goes to standard error; standard output only
// ever carries the model's text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "llm/types.hpp"

namespace quorrin::cli {

// What the standard streams are connected to.
struct Console {
  bool in_terminal = false;
  bool out_terminal = false;
  bool err_terminal = false;
  int columns = 0;  // of the terminal standard error shows on; 0 unknown
};

struct ReportStyle {
  // Standard error is a terminal: a running step shows at once and its
  // line is completed in place, reasoning shows on one updating line, and
  // lines are cut to the terminal's width.
  bool live = false;
  bool color = false;
  int columns = 80;
  // The model's text goes to standard output as it arrives.
  bool stream_answer = false;
  // Measures the terminal again before each line (it may have been
  // resized); a result of 0 keeps `columns`.
  std::function<int()> measure;
};

// Whether and how a turn is reported: on a terminal unless `quiet`; with
// `verbose` also when standard error is no terminal, then without colour
// or in-place updates. `no_color` as the NO_COLOR convention sets it.
std::optional<ReportStyle> ChooseReport(const Console& console, bool quiet, bool verbose, bool no_color);

// "a.txt", "make test", "TODO in src": the one argument of a call's input
// that says most about it, on one line (a step line puts the tool first).
std::string StepSummary(const std::string& input);

// "7 ms", "1.2 s", "2m 05s".
std::string FormatDuration(int64_t ms);

// The columns `s` takes on a terminal (wide East Asian characters two,
// combining marks none).
int DisplayWidth(std::string_view s);

// The report of one turn. The observer's callbacks may come from any
// thread; they are serialised here.
class TurnReport {
 public:
  TurnReport(std::ostream& out, std::ostream& err, ReportStyle style);
  TurnReport(const TurnReport&) = delete;
  TurnReport& operator=(const TurnReport&) = delete;

  // Callbacks for the turn. A step's start is taken from OnApproval, which
  // allows every call: the command line asks no one.
  llm::Observer Observer();

  // Leaves the screen tidy after the turn, however it ended: a step still
  // running is marked stopped and the reasoning line is cleared. When the
  // turn `failed`, a line the model's text left open is ended on standard
  // error (so standard output holds only the model's text), ready for the
  // error line; after an answer the caller ends it on standard output.
  void Finish(bool failed);

 private:
  struct Running {
    std::string tool;
    std::string summary;
    std::chrono::steady_clock::time_point started;
  };

  void stepStarted(const std::string& tool, const std::string& input);
  void stepEnded(const llm::Step& step);
  void compressed(const llm::CompressionStats& stats);
  void reasoning(const std::string& piece);
  void text(const std::string& piece);

  // Step lines: "<tool> <summary><tail>", cut to the terminal.
  std::string stepLine(const std::string& tool, const std::string& summary, const std::string& tail,
                       const std::string& failure) const;
  std::string paint(std::string_view sgr, std::string_view text) const;
  int columns() const;
  void clearReasoning();
  void endOpenLine();

  std::ostream& out_;
  std::ostream& err_;
  ReportStyle style_;
  std::mutex mu_;
  std::optional<Running> running_;
  std::string thought_;           // the reasoning shown, whitespace folded
  bool reasoning_shown_ = false;  // the reasoning line is on screen
  bool out_open_ = false;         // standard output's last line is not ended
};

}  // namespace quorrin::cli
