// What the child processes of every system share.
#include "platform/process.hpp"
#include "platform/process_internal.hpp"

#include <algorithm>
#include <mutex>

namespace quorrin::platform {

// The status rides along as payload, so AsExitStatus can recover it from this error or one
// wrapping it.
Error ExitError(const ExitStatus& status) { return Error(status.String()).with_payload(status); }

const ExitStatus* AsExitStatus(const Error& e) { return e.find<ExitStatus>(); }

namespace {
std::mutex kept_mu;
// A function-local static builds the list on first use; every access goes through kept_mu.
std::vector<std::string>& keptNames() {
  static std::vector<std::string> names;
  return names;
}
}  // namespace

void KeepFromChildren(std::string name) {
  std::lock_guard lock(kept_mu);
  auto& names = keptNames();
  // A name already kept is not added twice.
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
}

namespace internal {

bool keptFromChildren(std::string_view name) {
  std::lock_guard lock(kept_mu);
  const auto& names = keptNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

Result<std::optional<std::string>> readLine(Process& p, Stream s, std::string& buf) {
  // `scanned` marks how much of buf was already searched for "\n", so each chunk is searched only
  // once.
  size_t scanned = 0;
  for (;;) {
    auto nl = buf.find('\n', scanned);
    if (nl != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      return std::optional<std::string>(std::move(line));
    }
    scanned = buf.size();
    char chunk[65536];
    TRY_ASSIGN(size_t got, p.Read(s, chunk, sizeof chunk));
    // At end of file any partial line left in buf is returned; the next call then returns nullopt.
    if (got == 0) {
      if (buf.empty()) return std::optional<std::string>();
      std::string line = std::move(buf);
      buf.clear();
      return std::optional<std::string>(std::move(line));
    }
    buf.append(chunk, got);
  }
}

}  // namespace internal

}  // namespace quorrin::platform
