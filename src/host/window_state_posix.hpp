// The window's shared state, between the main loop (the toolkit's thread),
// the worker threads that run page calls, and the threads that emit.
// Private to the window's implementation files.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/event_batch.hpp"
#include "host/toolkit_posix.hpp"
#include "host/window.hpp"
#include "util/context.hpp"

namespace quorrin::host::window {

using Clock = std::chrono::steady_clock;

// One directory dialog asked for by a worker and answered on the main loop.
struct DialogWait {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Result<std::string> answer = std::string();

  void complete(Result<std::string> a) {
    {
      std::lock_guard lock(mu);
      if (done) return;
      answer = std::move(a);
      done = true;
    }
    cv.notify_all();
  }
};

struct State {
  const toolkit::Api* api = nullptr;
  WindowOptions opts;
  std::thread::id main_thread;
  ContextPtr ctx = Context::background();

  // Main loop only.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;  // null once the window is gone
  GtkNativeDialog* dialog = nullptr;  // the directory dialog on screen
  std::optional<Clock::time_point> ready_at;
  // Shows the one-line floor page (QUORRIN_WINDOW_FLOOR in a scripted run).
  bool floor = false;
  bool script_started = false;
  std::optional<std::string> script_error;

  // Guarded by mu.
  std::mutex mu;
  // Events not yet delivered, as {"event","data"} JSON, with the delivery
  // policy (held while the page (re)loads, one batch per frame).
  EventBatch events{50000};
  bool closing = false;
  std::vector<std::shared_ptr<DialogWait>> dialogs;
  int workers = 0;
  std::condition_variable workers_cv;

  // With trace_startup: "window: <step> <ms since start>" on stderr.
  void trace(const char* step) const;
  // Runs `fn` on the main loop (from any thread).
  void post(std::function<void()> fn, unsigned delay_ms = 0);
  // Runs `fn` on a worker thread that Close waits for.
  void spawn(std::function<void()> fn);

  void emit(const std::string& event, const Json& value);
  Result<std::string> choose_directory(const std::string& dir, const std::string& title, bool can_create);

  // Main loop: the page finished (or started) loading.
  void set_page_loaded(bool loaded);
  // Main loop: ends the dialogs, cancels the application context and
  // waits for the workers.
  void close();
  // Main loop: delivers the queued events in one evaluation. `scheduled`:
  // called by the frame timer (rather than ahead of a reply).
  void flush(bool scheduled);

 private:
  void schedule_flush_locked();
};

// The scripted run (window_script_posix.cpp): starts the script once the
// page is ready, and answers the probe handler.
void StartScript(State* s);
void OnProbeMessage(State* s, JSCValue* value, WebKitScriptMessageReply* reply);
// A message the page posted with a reply expected: {op, args}. Taking it
// holds the reply and the page's script context until Reply.
struct PageMessage {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* jsc = nullptr;
  std::string op;  // empty when the message is no {op: string}
  Json args;       // [] when absent
};
PageMessage TakeMessage(State* s, JSCValue* value, WebKitScriptMessageReply* reply);

// Hands a JSON reply (or a rejection) back to the page on the main loop.
void Reply(State* s, WebKitScriptMessageReply* reply, JSCContext* jsc, std::string json, bool reject);

}  // namespace quorrin::host::window
