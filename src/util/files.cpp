#include <atomic>

#include "util/files.hpp"
#include "util/files_internal.hpp"

namespace quorrin {

namespace {
std::atomic<AtomicWriteFault> g_fault{nullptr};
}  // namespace

namespace detail {

std::optional<Error> atomic_write_fault(const char* step) {
  if (auto f = g_fault.load()) return f(step);
  return std::nullopt;
}

UnfinishedWrites& unfinished_writes() {
  static auto* u = new UnfinishedWrites();  // used on the way out: never destroyed
  return *u;
}

bool is_temp_name_of(std::string_view name, std::string_view base) {
  if (name.size() < base.size() + 6 || name[0] != '.' || name.substr(1, base.size()) != base) return false;
  std::string_view rest = name.substr(1 + base.size());
  if (rest.substr(0, 4) != ".tmp") return false;
  rest.remove_prefix(4);
  if (rest.empty() || rest.size() > 16) return false;
  for (char c : rest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace detail

void set_atomic_write_fault_for_test(AtomicWriteFault hook) { g_fault.store(hook); }

void remove_unfinished_writes() noexcept {
  auto& u = detail::unfinished_writes();
  std::lock_guard<std::mutex> lock(u.mu);
  u.closed = true;
  for (const auto& [id, path] : u.paths) detail::remove_temp_file(path);
}

}  // namespace quorrin
