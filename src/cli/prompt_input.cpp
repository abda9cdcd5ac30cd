/*
 * Builds the `ask` prompt from its words and standard input. ReadPrompt checks the words first. It
 * then takes all of standard input as the prompt (`ask -`), or joins the words and, when input is
 * no terminal, attaches the input as a file named "stdin". Input goes through readAll, then
 * checkedText, which refuses oversized or NUL-bearing data and sanitizes the UTF-8. cutToChars
 * then trims it to the page's character count.
 */
#include "cli/prompt_input.hpp"

#include <istream>

#include <fmt/format.h>

#include "app/turn_inputs.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace quorrin::cli {

const Error ErrUsage = Error::sentinel("usage");

Error UsageError(std::string text) { return Error::wrapped(std::move(text), ErrUsage); }

namespace {

// All of `in`, but no more than `limit` + 1 bytes: enough to tell that it
// is over the limit without holding an endless stream.
std::string readAll(std::istream& in, size_t limit) {
  std::string data;
  char buf[65536];
  while (data.size() <= limit) {
    in.read(buf, sizeof buf);
    std::streamsize got = in.gcount();
    if (got > 0) data.append(buf, static_cast<size_t>(got));
    // gcount is appended before the stream state is tested, so a final partial chunk at end of
    // input is kept.
    if (!in) break;
  }
  return data;
}

Result<std::string> checkedText(std::string data) {
  if (data.size() > kMaxAttachedBytes) {
    return fail("standard input is larger than 32.0 MB, the limit for an attached file");
  }
  if (data.find('\0') != std::string::npos) {
    return fail("standard input is not text; name the file in the prompt and let the model read it instead");
  }
  return utf8::sanitize(data);
}

// The text cut after `max` UTF-16 units, at a character boundary; true
// when something was cut.
bool cutToChars(std::string& text, size_t max) {
  size_t units = 0, at = 0;
  while (at < text.size()) {
    size_t len = 0;
    char32_t r = utf8::decode(std::string_view(text).substr(at), &len);
    // From U+10000 up a character takes two UTF-16 units: with max 3, "a😀b" keeps "a😀" (3 units)
    // and cuts "b".
    size_t w = r >= 0x10000 ? 2 : 1;
    if (units + w > max) {
      text.resize(at);
      return true;
    }
    units += w;
    at += len;
  }
  return false;
}

}  // namespace

Status CheckPromptWords(const std::vector<std::string>& words) {
  if (words.empty()) return fail(UsageError("requires at least 1 arg(s), only received 0"));
  bool dash = false;
  for (const auto& w : words) dash = dash || w == "-";
  if (dash && words.size() > 1) {
    return fail(UsageError("ask: \"-\" reads the whole prompt from standard input and takes no other words"));
  }
  return {};
}

Result<PromptInput> ReadPrompt(const std::vector<std::string>& words, std::istream& in, bool in_terminal) {
  TRY(CheckPromptWords(words));
  bool dash = words.size() == 1 && words[0] == "-";
  PromptInput p;
  if (dash) {
    TRY_ASSIGN(p.prompt, checkedText(readAll(in, kMaxAttachedBytes)));
    // Input that is blank after trimming is a usage error; a prompt that is kept stays untrimmed.
    if (trim(p.prompt).empty()) return fail(UsageError("ask -: standard input holds no prompt"));
    return p;
  }
  p.prompt = join(words, " ");
  // A terminal is never read here, so `ask words` does not wait for typed input.
  if (in_terminal) return p;
  TRY_ASSIGN(std::string text, checkedText(readAll(in, kMaxAttachedBytes)));
  if (text.empty()) return p;
  p.stdin_cut = cutToChars(text, kMaxAttachedChars);
  p.prompt = app::composePrompt(p.prompt, {app::PromptFile{"stdin", text}});
  return p;
}

}  // namespace quorrin::cli
