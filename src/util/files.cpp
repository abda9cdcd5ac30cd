/*
 * Keeps the registry of temporary files made by atomic writes so that they can be deleted on the
 * way out. create_temp_file picks random hidden names beside the target and records each opened
 * one under an id; forget_temp_file drops the entry once the write is done, and
 * remove_unfinished_writes closes the registry and deletes what remains. is_temp_name_of
 * recognises those names, and a test hook can return an error for a named step.
 */
#include <atomic>
#include <random>

#include <fmt/format.h>

#include "util/files.hpp"
#include "util/files_internal.hpp"
#include "util/paths.hpp"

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

TempCreated create_temp_file(const std::string& dir, const std::string& base,
                             const std::function<TempOpen(const std::string&)>& open, std::string& path,
                             uint64_t& id) {
  // One generator per thread, seeded once, so concurrent writers need no lock around it.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  UnfinishedWrites& u = unfinished_writes();
  // Created and entered under the lock, so none appears once the unfinished
  // writes were removed.
  std::lock_guard<std::mutex> lock(u.mu);
  if (u.closed) return TempCreated::Ending;
  // A name that is already taken is retried with a new random suffix, up to 16 times; any other
  // open failure stops at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    // The mask keeps the low 40 bits, so the hex suffix has at most 10 digits.
    path = paths::join(dir, fmt::format(".{}.tmp{:x}", base, rng() & 0xffffffffffULL));
    switch (open(path)) {
      case TempOpen::Opened:
        id = u.next++;
        u.paths.emplace(id, path);
        return TempCreated::Yes;
      case TempOpen::Failed:
        return TempCreated::Failed;
      case TempOpen::NameTaken:
        break;
    }
  }
  return TempCreated::Failed;
}

void forget_temp_file(uint64_t id) {
  if (id == 0) return;
  UnfinishedWrites& u = unfinished_writes();
  std::lock_guard<std::mutex> lock(u.mu);
  u.paths.erase(id);
}

bool is_temp_name_of(std::string_view name, std::string_view base) {
  // The 6 counts the leading dot, ".tmp" and at least one hex digit; up to 16 hex digits are
  // accepted, more than the 10 that created names use.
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
  // Once the registry is closed, create_temp_file returns Ending, so no new temporary file can
  // appear after this sweep.
  u.closed = true;
  for (const auto& [id, path] : u.paths) detail::remove_temp_file(path);
}

}  // namespace quorrin
