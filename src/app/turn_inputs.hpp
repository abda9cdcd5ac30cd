// Converting the page's inputs of a turn into the engine's.
#pragma once

#include <string>
#include <vector>

#include "app/records.hpp"
#include "llm/types.hpp"

namespace quorrin::app {

inline constexpr size_t kHistoryTurns = 40;
inline constexpr size_t kHistoryBytes = 120000;

// The newest non-blank turns, at most 40 within 120000 bytes of content, in
// chronological order; "assistant" stays, every other role becomes "user".
std::vector<llm::Message> toHistory(const std::vector<HistoryTurn>& history);
// Every turn with non-blank content, trimmed, with no limit (compaction).
std::vector<llm::Message> toCompactionHistory(const std::vector<HistoryTurn>& history);
std::vector<llm::Image> toImages(const std::vector<std::string>& images);
// The prompt followed by one <file name=...> block per attached file.
std::string composePrompt(const std::string& prompt, const std::vector<PromptFile>& files);

}  // namespace quorrin::app
