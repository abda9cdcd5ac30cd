// The threads the App starts for work that outlives the call that started
// it (connecting MCP servers, moving their roots), and waiting for them.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorrin::app {

class BackgroundThreads {
 public:
  void Start(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    threads_.emplace_back(std::move(fn));
  }

  // Returns when every thread started so far, and every thread those
  // started, has ended.
  void WaitAll() {
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(mu_);
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      for (auto& t : threads) t.join();
    }
  }

 private:
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

}  // namespace quorrin::app
