// A reader of the browser host's event stream over loopback, as a tab's
// EventSource would hold it: one GET of /api/events on a thread of its
// own, every event collected in arrival order.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "llm/sse.hpp"

namespace quorrin::test {

class SseClient {
 public:
  // Connects at once; `last_event_id` is sent as Last-Event-ID when not
  // empty. Wait for opened() before relying on the stream.
  SseClient(int port, std::string token, std::string last_event_id = {}) : cli_("127.0.0.1", port) {
    cli_.set_read_timeout(std::chrono::seconds(120));
    httplib::Headers h{{"Authorization", "Bearer " + token}};
    if (!last_event_id.empty()) h.emplace("Last-Event-ID", last_event_id);
    thread_ = std::thread([this, h] {
      auto res = cli_.Get(
          "/api/events", h,
          [this](const httplib::Response& r) {
            std::lock_guard lock(mu_);
            status_ = r.status;
            content_type_ = r.get_header_value("Content-Type");
            cv_.notify_all();
            return true;
          },
          [this](const char* data, size_t n) {
            auto st = parser_.feed(std::string_view(data, n), [this](const llm::SseEvent& e) {
              // Where the stream starts, not an emitted event.
              if (e.event == "hello") return true;
              std::lock_guard lock(mu_);
              events_.push_back(e);
              cv_.notify_all();
              return true;
            });
            return static_cast<bool>(st);
          });
      std::lock_guard lock(mu_);
      ended_ = true;
      if (!res && status_ == 0) status_ = -1;
      cv_.notify_all();
    });
  }
  ~SseClient() {
    cli_.stop();
    thread_.join();
  }

  // The response status once the headers came (-1: the request failed).
  int opened(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return status_ != 0; });
    return status_;
  }
  std::string content_type() {
    std::lock_guard lock(mu_);
    return content_type_;
  }
  // Waits until at least n events came; returns all so far.
  std::vector<llm::SseEvent> wait_for(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return events_.size() >= n || ended_; });
    return events_;
  }
  // Waits until at least n events came; returns how many did (no copy).
  size_t wait_count(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return events_.size() >= n || ended_; });
    return events_.size();
  }
  // Waits until an event's data contains `text`; returns all so far.
  std::vector<llm::SseEvent> wait_for_data(const std::string& text,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] {
      return ended_ || std::any_of(events_.begin(), events_.end(),
                                   [&](const llm::SseEvent& e) { return e.data.find(text) != std::string::npos; });
    });
    return events_;
  }
  // Waits until the server ended the stream.
  bool wait_end(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return ended_; });
  }
  std::vector<llm::SseEvent> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  httplib::Client cli_;
  llm::SseParser parser_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<llm::SseEvent> events_;
  int status_ = 0;
  std::string content_type_;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace quorrin::test
