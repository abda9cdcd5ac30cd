// The command-line face: `quorrin ask`, `quorrin chat`, `quorrin version`,
// the persistent flags --base-url, --api-key and --model, and the
// environment variables AGENT_BASE_URL, AGENT_API_KEY and AGENT_MODEL.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "cli/report.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace quorrin::cli {

inline constexpr const char* kDefaultBaseURL = "https://api.openai.com/v1";
inline constexpr const char* kDefaultModel = "gpt-4o-mini";
inline constexpr const char* kVersionLine = "quorrin v0.1.0";

// The three connection settings, each from the flag, else the environment
// variable, else the default; a value blank after trimming counts as absent.
struct Settings {
  std::string BaseURL;
  std::string APIKey;
  std::string Model;
};
Settings ResolveSettings(const std::string& flagBaseURL, const std::string& flagAPIKey, const std::string& flagModel);

// Runs the command tree on the arguments (argv[0] is the program). Writes
// answers to `out`, reports to `err`; returns the exit status: 0, or 1 after
// an "error: " line on `err` (a failed write of `out` included). The model
// requests and tools of `ask` and `chat` run under `app`, which the program
// entry cancels on a stop request. `before_start`, when set, is called once
// the arguments name `ask`, `chat` or `serve` and before any of them starts
// anything: the program entry takes the stop requests there
// (platform/signals.hpp; `serve` then takes them itself, as an orderly
// stop).
//
// `console` says which of the streams are terminals: on a terminal `ask`
// and `chat` report their steps on `err` as they happen (report.hpp) and
// stream the answer to `out`; `chat` reading a terminal takes Ctrl-C as
// "stop this turn" while one runs. Otherwise nothing differs from a run
// without a terminal.
int Run(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err,
        const ContextPtr& app, const std::function<void()>& before_start = {}, const Console& console = {});

}  // namespace quorrin::cli
