// A gate: questions to the user, each registered under a fresh id, sent to
// the page, and answered from another thread through Resolve. The App holds
// three (tool approval, plan approval, change review).
//
// Thread safety: Ask and Resolve may run on any threads at once. The lock
// guards only the map of pending questions and is held for one lookup,
// insert or delete; announcing and waiting happen outside it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/slot.hpp"
#include "util/context.hpp"

namespace quorrin::app {

// "<prefix>-<nanoseconds>", strictly increasing within the process so two
// questions asked in the same instant never share an id.
std::string NewGateID(const char* prefix);

template <typename Answer>
class Gate {
 public:
  using End = typename Slot<Answer>::End;
  struct Outcome {
    End end = End::cancelled;
    Answer answer{};  // set when `end` is answered
  };

  // `prefix` starts every id of this gate ("ap" gives "ap-<n>").
  explicit Gate(const char* prefix) : prefix_(prefix) {}

  // Registers a question under a fresh id, hands the id to `announce`
  // (which sends the question to the page), and waits for the first of: an
  // answer, `timeout`, any of `ends` ending. The question is removed on
  // every way out, so a later Resolve of its id is "unknown".
  Outcome Ask(const std::function<void(const std::string& id)>& announce, std::chrono::milliseconds timeout,
              const std::vector<ContextPtr>& ends) {
    std::string id = NewGateID(prefix_);
    auto slot = std::make_shared<Slot<Answer>>();
    {
      std::lock_guard lock(mu_);
      pending_[id] = slot;
    }
    announce(id);
    Outcome out;
    out.end = slot->wait(timeout, ends, out.answer);
    {
      std::lock_guard lock(mu_);
      pending_.erase(id);
    }
    return out;
  }

  // Hands `answer` to the question `id` without waiting: "resolved", "stale"
  // when the question has an answer already, "unknown" when no question of
  // that id is pending. An id is resolved at most once.
  std::string Resolve(const std::string& id, Answer answer) {
    std::shared_ptr<Slot<Answer>> slot;
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(id);
      if (it == pending_.end()) return "unknown";
      slot = it->second;
      pending_.erase(it);
    }
    return slot->offer(std::move(answer)) ? "resolved" : "stale";
  }

 private:
  const char* const prefix_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Slot<Answer>>> pending_;
};

}  // namespace quorrin::app
