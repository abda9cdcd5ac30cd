// In-turn context fitting: a cheap token estimate, shortening of old
// tool-result notes and folding of the oldest messages into a short note.
// Never calls the model and never changes the caller's list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "llm/types.hpp"

namespace quorrin::agent {

inline constexpr int64_t kDefaultContextBudget = 120000;
inline constexpr int64_t kMaxReplyReserve = 16000;

// Code points below U+2E80 count one token per four (a partial group counts
// one); every code point from U+2E80 on counts one.
int64_t estimateTokens(std::string_view text);
// Per message: content + role + 4, plus 800 per image with a data URL.
int64_t estimateMessage(const llm::Message& m);
int64_t estimateMessages(const std::vector<llm::Message>& messages);

// A note longer than 600 bytes becomes its first 356 and last 179 bytes
// (cut at character boundaries) around a marker line.
std::string summarizeToolResult(std::string_view text);

// The "user" note standing for dropped messages ("" when there are none).
std::string buildFoldNote(const std::vector<std::string_view>& contents);

// Keeps the first message and as many recent messages as fit, the dropped
// ones represented by a fold note; the two most recent always stay.
std::vector<llm::Message> foldOldestTurns(const std::vector<llm::Message>& messages, int64_t limit);

struct Compressed {
  std::vector<llm::Message> messages;
  int64_t shortened = 0;
  int64_t tokensBefore = 0;
  int64_t tokensAfter = 0;
  bool compressed = false;
};
Compressed compressMessages(const std::vector<llm::Message>& messages, int64_t limit);

// The limit a request list is fitted to under a context budget (0 or less
// selects the default).
int64_t fitLimit(int64_t budget);

}  // namespace quorrin::agent
