// The test runner behind the `run_tests` tool and the self-test mode.
#pragma once

#include <memory>
#include <string>

#include "util/context.hpp"
#include "util/error.hpp"

namespace quorrin::tools {
class Policy;
}  // namespace quorrin::tools

namespace quorrin::tools::shell {

inline constexpr int kDefaultTestTimeoutSeconds = 300;

// Runs the project's tests in `path` (default: the workspace) and returns a
// plain-text report containing "result: PASSED", "result: FAILED ..." or
// "result: TIMED OUT after Ns". An error only when the run cannot be set up
// (no workspace, path refused or not a directory, no command detected, the
// shell failing to start is reported inside the report). A time-out below
// 1 second means 300.
Result<std::string> RunTests(const ContextPtr& ctx, const std::shared_ptr<Policy>& policy,
                             const std::string& command, const std::string& path, int64_t timeout_seconds);

// The test command suggested by the marker files in `dir`, or "".
std::string detectTestCommand(const std::string& dir);
// True when the file's text contains "test" in double quotes.
bool packageJSONHasTest(const std::string& file);

}  // namespace quorrin::tools::shell
