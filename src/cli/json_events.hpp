// `--json`: every event of a turn as one JSON object per line on standard
// output, for scripts. Each line carries "v" (the schema version, 1) and
// "type"; the README documents the types and their fields. A script may
// rely on them: fields are only ever added, and a change of meaning takes a
// new version.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "llm/types.hpp"
#include "util/json.hpp"

namespace quorrin::cli {

inline constexpr int kJsonEventsVersion = 1;

// The events of one turn. Observer callbacks may come from any thread;
// lines are written whole, one at a time, and flushed.
class JsonEvents {
 public:
  explicit JsonEvents(std::ostream& out) : out_(out) {}
  JsonEvents(const JsonEvents&) = delete;
  JsonEvents& operator=(const JsonEvents&) = delete;

  llm::Observer Observer();
  // The turn's outcome: {"type":"answer","text":...} or
  // {"type":"error","message":...}.
  void Answer(const std::string& text);
  void Failure(const std::string& message);

 private:
  void emit(const char* type, Json fields);

  std::ostream& out_;
  std::mutex mu_;
  int64_t steps_ = 0;
  std::optional<int64_t> running_;  // the step started and not yet ended
};

}  // namespace quorrin::cli
