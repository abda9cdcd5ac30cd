// Between process.cpp and the systems' process files. Private to platform.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace quorrin::platform::internal {

// Process::ReadLine over Process::Read, `buf` holding what was read past
// the last line returned.
Result<std::optional<std::string>> readLine(Process& p, Stream s, std::string& buf);

// Whether KeepFromChildren named `name`.
bool keptFromChildren(std::string_view name);

// Every child whose Process still exists (its system's Group: what a kill
// needs), for KillAllChildren. A child is started and entered under the
// lock, so once the registry is closed no new child can appear. Lock
// order: registry, then a Group's own lock; nothing takes the registry
// while holding a Group's lock.
template <class Group>
class ChildRegistry {
 public:
  // The program's one registry; used on the way out, so never destroyed.
  static ChildRegistry& get() {
    static auto* r = new ChildRegistry();
    return *r;
  }

  // False when the registry is closed (the program is ending): `start` is
  // not called. Otherwise calls start() under the lock and, when it says a
  // child started, enters `group` with its id in `*id`.
  template <class Start>
  bool startAndEnter(const std::shared_ptr<Group>& group, uint64_t* id, Start&& start) {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return false;
    if (start()) {
      *id = next_++;
      groups_.emplace(*id, group);
    }
    return true;
  }

  void remove(uint64_t id) {
    std::lock_guard<std::mutex> lock(mu_);
    groups_.erase(id);
  }

  // Closes the registry for good and calls kill(group) on every child
  // still entered.
  template <class Kill>
  void closeAndKill(Kill&& kill) {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    for (const auto& [id, group] : groups_) kill(*group);
  }

 private:
  std::mutex mu_;
  bool closed_ = false;
  uint64_t next_ = 1;
  std::map<uint64_t, std::shared_ptr<Group>> groups_;
};

}  // namespace quorrin::platform::internal
