// Where the prompt of `ask` comes from: its words, the whole of standard
// input (`ask -`), or its words with standard input attached as a file
// named "stdin", as the page attaches files (`git diff | quorrin ask ...`).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace quorrin::cli {

// A usage error: the program ends with status 2 (the error's own text
// follows "error: ").
extern const Error ErrUsage;
Error UsageError(std::string text);

// The page's limits for an attached text file: a file larger than 32 MiB
// is refused; its text is cut after 200000 characters (counted as the
// page counts them, in UTF-16 units).
inline constexpr size_t kMaxAttachedBytes = 32u * 1024 * 1024;
inline constexpr size_t kMaxAttachedChars = 200000;

struct PromptInput {
  std::string prompt;
  bool stdin_cut = false;  // the attached input was cut to kMaxAttachedChars
};

// Usage errors of the words alone: none, or "-" among other words.
Status CheckPromptWords(const std::vector<std::string>& words);

// `words` as given after `ask`. `in_terminal`: standard input is a terminal
// (never read then, unless the prompt is "-"). Errors: usage errors for a
// missing prompt or "-" among other words; "standard input is larger ..."
// and "standard input is not text ..." for input the page would refuse.
Result<PromptInput> ReadPrompt(const std::vector<std::string>& words, std::istream& in, bool in_terminal);

}  // namespace quorrin::cli
