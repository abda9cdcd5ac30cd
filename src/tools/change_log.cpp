// Skeleton until the change log lands.
#include "tools/change_log.hpp"

namespace quorrin::tools {

void to_json(Json& j, const DiffLine& d) {
  j = Json::object();
  j["kind"] = d.kind;
  j["oldNo"] = d.oldNo;
  j["newNo"] = d.newNo;
  j["text"] = d.text;
  if (d.gap) j["gap"] = true;
}

void to_json(Json& j, const FileChange& c) {
  j = Json::object();
  j["path"] = c.path;
  j["display"] = c.display;
  j["kind"] = c.kind;
  j["added"] = c.added;
  j["removed"] = c.removed;
  j["linesBefore"] = c.linesBefore;
  j["linesAfter"] = c.linesAfter;
  j["preview"] = Json::array();
  for (const auto& d : c.preview) j["preview"].push_back(d);
}

void ChangeLog::SetWorkspace(const std::string& dir) {
  std::lock_guard lock(mu_);
  workspace_ = dir;
}

std::vector<FileChange> ChangeLog::Changes() const {
  std::lock_guard lock(mu_);
  std::vector<FileChange> out;
  for (const auto& p : order_) out.push_back(byPath_.at(p));
  return out;
}

void ChangeLog::Reset() {
  std::lock_guard lock(mu_);
  order_.clear();
  byPath_.clear();
  originals_.clear();
  created_.clear();
}

}  // namespace quorrin::tools
