#include "agent/patterns.hpp"

namespace quorrin::agent {

namespace {

RE2::Options options() {
  RE2::Options o;
  o.set_log_errors(false);
  // Replies of several hundred KiB are matched whole; give the DFA room so
  // it does not fall back to the slower engine.
  o.set_max_mem(64 << 20);
  return o;
}

}  // namespace

CallPatterns::CallPatterns()
    : invoke(R"re((?s)<[^<>]*?invoke\s+name\s*=\s*["']([^"']+)["'][^>]*>(.*?)</[^<>]*?invoke\s*>)re",
             options()),
      parameter(
          R"re((?s)<[^<>]*?parameter\s+name\s*=\s*["']([^"']+)["'][^>]*>(.*?)</[^<>]*?parameter\s*>)re",
          options()),
      wrapper(
          R"re((?s)<[^<>]*?(?:tool_calls|tool_call|function_calls)[^<>]*>.*?</[^<>]*?(?:tool_calls|tool_call|function_calls)\s*>)re",
          options()) {}

const CallPatterns& patterns() {
  static const CallPatterns p;
  return p;
}

}  // namespace quorrin::agent
