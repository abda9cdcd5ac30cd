// A guard for tests of faults that show as a hang (a read blocked on a FIFO,
// an endless device): if the guarded scope is still running after a long,
// generous bound, the test binary reports what hung and exits with a
// failure instead of waiting for the test runner's time-out. It measures
// nothing: the bound only turns "never" into a clear failure.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace quorrin::test {

class HangGuard {
 public:
  explicit HangGuard(std::string what, std::chrono::seconds bound = std::chrono::seconds(120))
      : what_(std::move(what)), watcher_([this, bound] {
          std::unique_lock<std::mutex> lock(mu_);
          if (!cv_.wait_for(lock, bound, [this] { return done_; })) {
            std::fprintf(stderr, "hang: %s did not finish\n", what_.c_str());
            std::_Exit(1);
          }
        }) {}
  ~HangGuard() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    watcher_.join();
  }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

 private:
  std::string what_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread watcher_;
};

}  // namespace quorrin::test
