// A host without a window for the App's tests: records every event,
// answers directory dialogs from a script, records opened URLs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "app/host.hpp"

namespace quorrin::test {

struct DialogCall {
  std::string default_dir;
  std::string title;
  bool can_create = false;
};

class HeadlessHost : public app::Host {
 public:
  HeadlessHost();
  explicit HeadlessHost(ContextPtr ctx);

  void Emit(const std::string& event, const Json& value) override;
  Result<std::string> ChooseDirectory(const std::string& default_dir, const std::string& title,
                                      bool can_create_directories) override;
  Status OpenURL(const std::string& url) override;
  ContextPtr AppContext() override { return ctx_; }

  // ---- Script and records --------------------------------------------------
  // The next dialog answers this (a path, "" for cancel, or an error); with
  // nothing scripted a dialog is cancelled.
  void ScriptDialog(Result<std::string> answer);
  std::vector<DialogCall> Dialogs() const;
  std::vector<std::string> OpenedURLs() const;

  // Every event so far, in emission order.
  std::vector<std::pair<std::string, Json>> Events() const;
  // The values of the "agent:stream" events.
  std::vector<Json> Chunks() const;
  void ClearEvents();
  // Waits until some stream chunk satisfies `pred`; returns it, or null
  // after the time-out.
  Json WaitForChunk(const std::function<bool(const Json&)>& pred,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) const;

 private:
  ContextPtr ctx_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::pair<std::string, Json>> events_;
  std::deque<Result<std::string>> dialog_script_;
  std::vector<DialogCall> dialogs_;
  std::vector<std::string> urls_;
};

}  // namespace quorrin::test
