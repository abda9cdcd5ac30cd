/*
 * A headless host for tests that records every emitted event, directory-dialog call and opened URL
 * under one mutex. Dialogs are answered from a scripted queue of results. Each Emit notifies a
 * condition variable, so tests can block in WaitForChunk until a matching stream event appears.
 */
#include "support/headless_host.hpp"

namespace quorrin::test {

HeadlessHost::HeadlessHost() : ctx_(Context::background()) {}
// A null context falls back to the background context.
HeadlessHost::HeadlessHost(ContextPtr ctx) : ctx_(ctx ? std::move(ctx) : Context::background()) {}

void HeadlessHost::Emit(const std::string& event, const Json& value) {
  {
    std::lock_guard lock(mu_);
    events_.emplace_back(event, value);
  }
  cv_.notify_all();
}

Result<std::string> HeadlessHost::ChooseDirectory(const std::string& default_dir, const std::string& title,
                                                  bool can_create_directories) {
  std::lock_guard lock(mu_);
  dialogs_.push_back(DialogCall{default_dir, title, can_create_directories});
  // The call is recorded even when nothing is scripted, and the answer is then an empty string.
  if (dialog_script_.empty()) return std::string();
  auto answer = std::move(dialog_script_.front());
  dialog_script_.pop_front();
  return answer;
}

Status HeadlessHost::OpenURL(const std::string& url) {
  std::lock_guard lock(mu_);
  urls_.push_back(url);
  return {};
}

void HeadlessHost::ScriptDialog(Result<std::string> answer) {
  std::lock_guard lock(mu_);
  dialog_script_.push_back(std::move(answer));
}

std::vector<DialogCall> HeadlessHost::Dialogs() const {
  std::lock_guard lock(mu_);
  return dialogs_;
}

std::vector<std::string> HeadlessHost::OpenedURLs() const {
  std::lock_guard lock(mu_);
  return urls_;
}

std::vector<std::pair<std::string, Json>> HeadlessHost::Events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<Json> HeadlessHost::Chunks() const {
  std::lock_guard lock(mu_);
  std::vector<Json> out;
  // Keeps only the app::kStreamEvent payloads, in emission order.
  for (const auto& [name, value] : events_)
    if (name == app::kStreamEvent) out.push_back(value);
  return out;
}

void HeadlessHost::ClearEvents() {
  std::lock_guard lock(mu_);
  events_.clear();
}

// Scans all events recorded since the last ClearEvents, including earlier ones, and returns the
// first stream event that satisfies pred. On timeout it returns a default-constructed Json.
Json HeadlessHost::WaitForChunk(const std::function<bool(const Json&)>& pred,
                                std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  Json found;
  auto check = [&] {
    for (const auto& [name, value] : events_) {
      if (name == app::kStreamEvent && pred(value)) {
        found = value;
        return true;
      }
    }
    return false;
  };
  cv_.wait_for(lock, timeout, check);
  return found;
}

}  // namespace quorrin::test
