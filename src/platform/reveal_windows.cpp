// Showing a path in Explorer: a folder opened, a file selected in its
// folder.
#include "platform/process.hpp"
#include "platform/reveal.hpp"
#include "platform/reveal_internal.hpp"
#include "util/paths.hpp"

namespace quorrin::platform {

Status revealPath(const std::string& path, bool is_dir) {
  ProcessOptions opts;
  opts.program = "explorer.exe";
  // Explorer reads its own command line: "/select," and the path as the
  // next argument (quoted when it holds spaces) is the form it takes.
  const std::string native = paths::clean(path);
  opts.args = is_dir ? std::vector<std::string>{native} : std::vector<std::string>{"/select,", native};
  opts.output = OutputMode::Null;
  TRY_ASSIGN(auto proc, Process::Start(opts));
  // Explorer's exit code says nothing (it is 1 on success): no fallback.
  internal::reap(std::move(proc));
  return {};
}

}  // namespace quorrin::platform
