/*
 * Implements the write tool, which creates a file or replaces all of its content. run_write parses
 * the JSON arguments, caps the content size, confines the path through the policy, then reads any
 * existing file so that an overwrite is refused unless the model's recorded read still matches the
 * bytes on disk. It then creates the parent folders and calls commit_file_change with the
 * observations, the change log, the old bytes and the new content. MakeWriteTool binds the shared
 * policy, observations and change log into the tool's Run callback.
 */
#include <fmt/format.h>

#include "tools/args.hpp"
#include "tools/change_log.hpp"
#include "tools/files/file_ops.hpp"
#include "tools/files/files_tools.hpp"
#include "tools/observations.hpp"
#include "tools/policy.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"

namespace quorrin::tools::files {

namespace {

// The content cap in bytes. It is checked before any path or disk work, so an oversized request
// fails without touching the file system.
constexpr size_t kMaxWriteBytes = 4194304;

struct WriteArgs {
  std::string file_path;
  std::string content;
};
QUORRIN_ARGS(WriteArgs, file_path, content)

constexpr const char* kWriteDescription =
    "Create or completely replace a file. Input is JSON: {\"file_path\":\"...\",\"content\":\"...\"}. Creating a "
    "new file needs no prior read; overwriting an existing file requires reading it first.";

ToolResult run_write(Policy& policy, Observations& obs, ChangeLog* log, const std::string& raw) {
  auto args = Args<WriteArgs>(raw);
  // A parse failure and a blank path give the same error. Empty content is not refused, so it
  // writes an empty file.
  if (!args || trim_view(args.value.file_path).empty())
    return ToolResult::err("file_path must be a non-empty string");
  const std::string& given = args.value.file_path;
  const std::string& content = args.value.content;
  if (content.size() > kMaxWriteBytes)
    return ToolResult::err(fmt::format("content is too large ({} bytes); the limit is {}", content.size(), kMaxWriteBytes));
  auto abs = policy.CheckPath(given);
  if (!abs) return ToolResult::err(abs.error());

  // The outer result fails only on a read error. The inner value is empty when the file does not
  // exist, which is how creation is told apart from overwrite below.
  auto old = read_if_exists(*abs);
  if (!old) return ToolResult::err(Error::wrap(fmt::format("cannot read {}", quote(given)), old.error()));
  // Only an existing file needs the read-before-write check, so a new file can be created without
  // a prior read.
  if (*old) {
    if (auto st = check_read_before_write(obs, *abs, given, **old, "modify"); !st) return ToolResult::err(st.error());
  }
  // Missing parent folders are made with mode 0755 first, so a path inside a new subfolder can be
  // written.
  if (auto st = make_dirs(paths::dir(*abs), 0755); !st)
    return ToolResult::err(Error::wrap(fmt::format("cannot create {}", quote(given)), st.error()));
  if (auto st = commit_file_change(obs, log, *abs, given, *old, content); !st) return ToolResult::err(st.error());
  // The reply names the absolute path that CheckPath returned, not the path as the model wrote it.
  return ToolResult::ok(fmt::format("<path>{}</path>\n<type>file</type>\n<content>\n{}\n</content>", *abs,
                                    *old ? "Updated file" : "Created file"));
}

}  // namespace

Tool MakeWriteTool(std::shared_ptr<Policy> policy, std::shared_ptr<Observations> obs, std::shared_ptr<ChangeLog> log) {
  Tool t;
  t.Name = "write";
  t.Description = kWriteDescription;
  t.Schema = ObjectSchema(
      {
          {"file_path", "string", "Absolute path of the file to write."},
          {"content", "string", "The complete file content."},
      },
      {"file_path", "content"});
  // The shared pointers are captured by value and live as long as the tool. A null log reaches
  // run_write as a null pointer.
  t.Run = [policy, obs, log](const ContextPtr&, const std::string& raw) {
    return run_write(*policy, *obs, log.get(), raw);
  };
  return t;
}

}  // namespace quorrin::tools::files
