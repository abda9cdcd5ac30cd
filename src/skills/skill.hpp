// Skills: instruction packs, each a directory under the workspace's skills
// root holding a SKILL.md (front matter with name and description, then
// Markdown guidance) and any companion files. Skills have no state in
// memory: every listing loads them from disk again.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace quorrin::skills {

inline constexpr size_t kMaxBodyBytes = 32768;
inline constexpr size_t kMaxDescriptionBytes = 300;

// One loaded skill. Its JSON leaves the body out.
struct Skill {
  std::string Name;
  std::string Description;
  std::string Dir;
  std::string File;
  std::string Body;
  std::string License;
  std::vector<std::string> Companion;  // relative, "/"-separated, sorted
  std::string Source;                  // set only on the record Install returns
};
QUORRIN_RECORD(Skill, QUORRIN_AS(Name, name), QUORRIN_AS(Description, description), QUORRIN_AS(Dir, dir),
               QUORRIN_AS(File, file), QUORRIN_OMIT_EMPTY(License, license), QUORRIN_OMIT_EMPTY(Companion, companion),
               QUORRIN_OMIT_EMPTY(Source, source))

// The record the page receives.
struct SkillEntry {
  std::string Name;
  std::string Description;
  std::string Dir;
  std::string Source;
  std::vector<std::string> Companion;
  int64_t Bytes = 0;  // length of the body
};
QUORRIN_RECORD(SkillEntry, QUORRIN_AS(Name, name), QUORRIN_AS(Description, description), QUORRIN_AS(Dir, dir),
               QUORRIN_OMIT_EMPTY(Source, source), QUORRIN_OMIT_EMPTY(Companion, companion), QUORRIN_AS(Bytes, bytes))
SkillEntry ToEntry(const Skill& s);

// Reads dir/SKILL.md. "no SKILL.md in this directory" when it is missing.
Result<Skill> Load(const std::string& dir);

// Every skill under `root` (one per subdirectory), sorted by name, plus one
// error "<dir name>: <cause>" per subdirectory that does not load. A
// missing root gives neither skills nor errors.
std::pair<std::vector<Skill>, std::vector<Error>> LoadDir(const std::string& root);

// The skills section of the system prompt for `root`: empty when the root
// is empty or holds no skill; otherwise the heading line and one
// "- name: description" line per skill.
std::string PromptSection(const std::string& root);

// Deletes the skill whose name, or whose directory's base name, equals
// `name` exactly, when its directory lies inside `root`. Errors:
// "无法确定技能目录" (empty root), "未找到技能 %q",
// "技能目录不在技能根目录下，已拒绝删除", or the deletion's own error.
Status Remove(const std::string& root, const std::string& name);

// Internal pieces, exposed for tests.
std::pair<std::map<std::string, std::string>, std::string> splitFrontmatter(std::string_view text);
std::string firstParagraph(std::string_view body);
std::vector<std::string> companionFiles(const std::string& dir);

}  // namespace quorrin::skills
