// What the backend needs of the program that hosts it (a window with a web
// page, a browser bridge, or the headless host of the tests): emitting an
// event to the page, a directory dialog, opening a URL, and the
// application's cancellation context. Every operation may be called from
// any thread.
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
  // Delivers `value` to every listener of `event` in the page.
  virtual void Emit(const std::string& event, const Json& value) = 0;
  // The chosen directory, "" when the user cancelled, or an error.
  virtual Result<std::string> ChooseDirectory(const std::string& default_dir, const std::string& title,
                                              bool can_create_directories) = 0;
  virtual Status OpenURL(const std::string& url) = 0;
  // Ends with the application.
  virtual ContextPtr AppContext() = 0;
};

}  // namespace quorrin::app
