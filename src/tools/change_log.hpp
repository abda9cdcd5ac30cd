// The per-turn change log. (Skeleton: the file-change work fills it in.)
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace quorrin::tools {

struct DiffLine {
  std::string kind;  // "ctx", "add", "del"
  int64_t oldNo = 0;
  int64_t newNo = 0;
  std::string text;
  bool gap = false;
};
void to_json(Json& j, const DiffLine& d);

struct FileChange {
  std::string path;
  std::string display;
  std::string kind;  // "created", "edited"
  int64_t added = 0;
  int64_t removed = 0;
  int64_t linesBefore = 0;
  int64_t linesAfter = 0;
  std::vector<DiffLine> preview;
};
void to_json(Json& j, const FileChange& c);

class ChangeLog {
 public:
  void SetWorkspace(const std::string& dir);
  std::vector<FileChange> Changes() const;
  void Reset();

 private:
  mutable std::mutex mu_;
  std::vector<std::string> order_;
  std::map<std::string, FileChange> byPath_;
  std::map<std::string, std::optional<std::string>> originals_;
  std::set<std::string> created_;
  std::string workspace_;
};

}  // namespace quorrin::tools
