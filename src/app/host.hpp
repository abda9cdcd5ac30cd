// What the backend needs of the program that hosts it (the window with its
// web page, the browser host, or the headless host of the tests): emitting
// an event to the page, a directory dialog, opening a URL, and the
// application's cancellation context.
//
// Threads: every method may be called from any thread, and from several at
// once; the backend calls Emit from the turn's thread, from tool and
// sub-agent threads and from the MCP readers.
//
// Events before the result: a page sees every event emitted before a call
// returned ahead of that call's result, so a turn's final chunk is in the
// page's state when its AskStream resolves. Each host gives this its own
// way, without a timer: the window delivers the events it holds before it
// posts a reply; the browser host names the newest event in the reply
// (X-Quorrin-Event-Id) and the page's transport waits until its event
// stream has delivered that id.
//
// A host is a thin adapter. It turns a page call into one call of the
// dispatcher (bindings.hpp; tests hand it a fake dispatcher) and an Emit
// into one delivery; it holds no business state.
#pragma once

#include <string>

#include "util/context.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace quorrin::app {

inline constexpr const char* kStreamEvent = "agent:stream";

class Host {
 public:
  virtual ~Host() = default;

  // Delivers `value` to every listener of `event`. A host may serve several
  // listeners (the browser host has one per open tab); each receives every
  // event emitted while it listens.
  //
  // Emit never blocks on the page: it queues the value and returns, even
  // when no page is listening or a listener is slow (a host may drop what a
  // listener that is gone would have received, never block for it).
  // Order: of two events of one stream id, the one whose Emit returned
  // before the other's began reaches every listener first. The engine
  // reports a turn's events one after another, so the page sees them in
  // the engine's order (sub-agent statuses from their own threads may
  // interleave with them).
  virtual void Emit(const std::string& event, const Json& value) = 0;

  // The chosen directory, "" when the user cancelled, or an error (a host
  // without a dialog answers with one). Blocks the calling thread, never
  // the page's event delivery.
  virtual Result<std::string> ChooseDirectory(const std::string& default_dir, const std::string& title,
                                              bool can_create_directories) = 0;

  // Opens `url` in the user's browser.
  virtual Status OpenURL(const std::string& url) = 0;

  // Ends with the application; every wait of the backend ends with it.
  virtual ContextPtr AppContext() = 0;
};

}  // namespace quorrin::app
