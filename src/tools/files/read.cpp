/*
 * Implements the read tool. run_read validates the path, stats it, reads the bytes, and records
 * them as observed. It then hands them to renderRead, which checks for UTF-8 and formats a
 * numbered window of lines with a paging hint. The observation is recorded before the limit,
 * offset and UTF-8 checks, so a read refused by them still counts as read for later edits.
 */
#include "tools/files/read.hpp"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "tools/args.hpp"
#include "tools/files/files_tools.hpp"
#include "tools/observations.hpp"
#include "tools/policy.hpp"
#include "util/files.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace quorrin::tools::files {

namespace {

struct ReadArgs {
  std::string file_path;
  int64_t offset = 0;
  // 0 or less means kReadMaxLimit, applied in run_read.
  int64_t limit = 0;
};
QUORRIN_ARGS(ReadArgs, file_path, offset, limit)

constexpr const char* kReadDescription =
    "Read a UTF-8 text file. Input is JSON: {\"file_path\":\"...\",\"offset\":1,\"limit\":2000}. Lines are "
    "numbered; use offset to page through a long file.";

ToolResult run_read(Policy& policy, Observations& obs, const std::string& raw) {
  auto args = Args<ReadArgs>(raw);
  if (!args || trim_view(args.value.file_path).empty())
    return ToolResult::err("file_path must be a non-empty string");
  const std::string& given = args.value.file_path;
  auto abs = policy.CheckPath(given);
  if (!abs) return ToolResult::err(abs.error());

  struct stat st{};
  // ENOENT gets a plain "not found"; any other stat error is wrapped with the system's message.
  if (::stat(abs->c_str(), &st) != 0) {
    int e = errno;
    if (e == ENOENT) return ToolResult::err(fmt::format("cannot read {}: not found", quote(given)));
    return ToolResult::err(Error::wrap(fmt::format("cannot read {}", quote(given)),
                                       Error(fmt::format("stat {}: {}", *abs, std::strerror(e)))));
  }
  // Directories, and FIFOs or devices that would block or never end.
  if (!S_ISREG(st.st_mode)) return ToolResult::err(fmt::format("cannot read {}: not a regular file", quote(given)));

  auto bytes = read_file(*abs);
  if (!bytes) {
    // If the read fails because the file vanished after stat, the error is still reported as not
    // found.
    if (::access(abs->c_str(), F_OK) != 0 && errno == ENOENT)
      return ToolResult::err(fmt::format("cannot read {}: not found", quote(given)));
    return ToolResult::err(Error::wrap(fmt::format("cannot read {}", quote(given)), bytes.error()));
  }
  // A read counts even when the paging arguments below are refused.
  obs.record(*abs, *bytes);

  int64_t limit = args.value.limit;
  if (limit <= 0) limit = kReadMaxLimit;
  // A limit above the maximum is refused, not clamped.
  if (limit > kReadMaxLimit) return ToolResult::err(fmt::format("limit must be less than or equal to {}", kReadMaxLimit));
  auto text = renderRead(*abs, *bytes, args.value.offset, limit);
  if (!text) return ToolResult::err(text.error());
  return ToolResult::ok(std::move(*text));
}

}  // namespace

Result<std::string> renderRead(const std::string& path, std::string_view bytes, int64_t offset, int64_t limit) {
  if (!utf8::valid(bytes))
    return fail(fmt::format("cannot read {} as text: the file is not valid UTF-8", quote(path)));

  // Only CR LF pairs are normalized; a lone CR stays in the line text.
  std::string normalized = replace_all(bytes, "\r\n", "\n");
  std::vector<std::string_view> lines = split_lines_view(normalized);
  // A trailing line break leaves an empty last piece, which is dropped, so "a\nb\n" counts 2
  // lines.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  const int64_t total = static_cast<int64_t>(lines.size());

  if (offset < 1) offset = 1;
  // An empty file accepts any offset and reports the end of file with 0 lines.
  if (total > 0 && offset > total)
    return fail(fmt::format("offset {} is out of range for {} ({} lines)", offset, quote(path), total));

  std::string out = fmt::format("<path>{}</path>\n<type>file</type>\n<content>\n", path);
  // `last` starts just before the window, so a window that shows nothing still compares correctly
  // with `total`.
  int64_t last = offset - 1;  // last line shown
  for (int64_t no = offset; no <= total && no < offset + limit; ++no) {
    std::string_view line = lines[static_cast<size_t>(no - 1)];
    std::string formatted;
    if (line.size() > kReadMaxLineBytes)
      formatted = fmt::format("{}: {}... (line truncated to {} chars)\n", no, line.substr(0, kReadMaxLineBytes),
                              kReadMaxLineBytes);
    else
      formatted = fmt::format("{}: {}\n", no, line);
    // The cap is checked before appending, so the output never exceeds it. The line that would
    // overflow is not shown and `last` stays on the previous line, so the paging hint resumes at
    // that line.
    if (out.size() + formatted.size() > kReadMaxOutputBytes) {
      out += "(Output capped. Reached the byte limit.)\n";
      break;
    }
    out += formatted;
    last = no;
  }
  if (last < total)
    out += fmt::format("\n(Showing lines {}-{} of {}. Use offset={} to continue.)\n", offset, last, total, last + 1);
  else
    out += fmt::format("\n(End of file - total {} lines)\n", total);
  out += "</content>";
  return out;
}

Tool MakeReadTool(std::shared_ptr<Policy> policy, std::shared_ptr<Observations> obs) {
  Tool t;
  t.Name = "read";
  t.Description = kReadDescription;
  t.Schema = ObjectSchema(
      {
          {"file_path", "string", "Absolute path of the file to read."},
          {"offset", "integer", "Line number to start from (1-based)."},
          {"limit", "integer", "Maximum number of lines to read."},
      },
      {"file_path"});
  t.Run = [policy, obs](const ContextPtr&, const std::string& raw) { return run_read(*policy, *obs, raw); };
  return t;
}

}  // namespace quorrin::tools::files
