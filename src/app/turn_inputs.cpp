/*
 * Turns the page's history, image URLs and attached files into engine messages and one prompt
 * text. toHistory walks from the newest turn to the oldest, stops at the count or byte cap, then
 * reverses. toCompactionHistory keeps every non-blank turn, trimmed and in order.
 */
#include "app/turn_inputs.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/quote.hpp"
#include "util/strings.hpp"

namespace quorrin::app {

std::vector<llm::Message> toHistory(const std::vector<HistoryTurn>& history) {
  std::vector<llm::Message> out;
  size_t bytes = 0;
  for (auto it = history.rbegin(); it != history.rend() && out.size() < kHistoryTurns; ++it) {
    if (trim(it->content).empty()) continue;
    bytes += it->content.size();
    // The cap counts untrimmed content and ends the walk at the first turn that would pass it,
    // even when older, shorter turns would fit. Example: a newest turn of 100000 bytes, then one
    // of 30000, gives 130000, so only one message is kept.
    if (bytes > kHistoryBytes) break;
    llm::Message m;
    m.Role = it->role == "assistant" ? "assistant" : "user";
    m.Content = it->content;
    out.push_back(std::move(m));
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<llm::Message> toCompactionHistory(const std::vector<HistoryTurn>& history) {
  std::vector<llm::Message> out;
  for (const auto& t : history) {
    std::string content = trim(t.content);
    if (content.empty()) continue;
    llm::Message m;
    m.Role = t.role == "assistant" ? "assistant" : "user";
    m.Content = std::move(content);
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<llm::Image> toImages(const std::vector<std::string>& images) {
  std::vector<llm::Image> out;
  for (const auto& url : images)
    if (!trim(url).empty()) out.push_back(llm::Image{url});
  return out;
}

std::string composePrompt(const std::string& prompt, const std::vector<PromptFile>& files) {
  if (files.empty()) return prompt;
  std::string out = prompt;
  if (!trim(prompt).empty()) out += "\n\n";
  for (size_t i = 0; i < files.size(); ++i) {
    // Blank names are numbered by position: the second file becomes "file-2.txt".
    std::string name = trim(files[i].name).empty() ? fmt::format("file-{}.txt", i + 1) : files[i].name;
    if (i > 0) out += "\n\n";
    out += fmt::format("<file name={}>\n{}\n</file>", quote(name), files[i].content);
  }
  return out;
}

}  // namespace quorrin::app
