/*
 * Loads skills from disk: each subdirectory of a root that holds a SKILL.md becomes a Skill, built
 * by splitting the file's front matter from its Markdown body, falling back to the directory name
 * and the body's first paragraph when name or description are missing, listing the other files
 * beneath the directory, and capping the body's size. LoadDir loads a root's immediate
 * subdirectories in a fixed order and collects one error per failure. PromptSection and Remove
 * both go through LoadDir, so each call rereads the disk. Remove deletes a skill's directory only
 * after checking that it lies strictly inside the cleaned root.
 */
#include "skills/skill.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace quorrin::skills {

namespace fs = std::filesystem;

namespace {

// Only ASCII space, tab, CR and LF count here; they are skipped before looking for the opening
// "---" fence.
bool is_blank_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Strips one pair of matching outer quotes: 'abc' gives abc, while "abc' and a lone quote
// character stay unchanged.
std::string unquote(std::string v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

}  // namespace

SkillEntry ToEntry(const Skill& s) {
  // Bytes is the body's length after Load's truncation, so a long body counts the kept bytes plus
  // the appended notice.
  return SkillEntry{s.Name, s.Description, s.Dir, s.Source, s.Companion, static_cast<int64_t>(s.Body.size())};
}

// Example: "---\nname: x\n---\nBody" finds the closing "\n---" at offset 11, so the block is
// "\nname: x", meta is {name: x} and the body is "Body". Without an opening fence, or without a
// closing one, meta is empty and the whole trimmed text is the body. The close matches any line
// that starts with "---", and the rest of that line stays at the front of the body.
std::pair<std::map<std::string, std::string>, std::string> splitFrontmatter(std::string_view text) {
  std::map<std::string, std::string> meta;
  size_t start = 0;
  while (start < text.size() && is_blank_byte(text[start])) ++start;
  std::string_view rest = text.substr(start);
  if (rest.substr(0, 3) != "---") return {meta, trim(text)};
  size_t close = rest.find("\n---", 3);
  if (close == std::string_view::npos) return {meta, trim(text)};

  std::string_view block = rest.substr(3, close - 3);
  std::string_view after = rest.substr(close + 4);
  if (!after.empty() && after.front() == '\r') after.remove_prefix(1);
  if (!after.empty() && after.front() == '\n') after.remove_prefix(1);

  for (std::string_view line : split_lines_view(block)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view t = trim_view(line);
    // Blank lines and lines starting with '#' inside the block are comments.
    if (t.empty() || t.front() == '#') continue;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key = to_lower(trim(line.substr(0, colon)));
    meta[key] = unquote(trim(line.substr(colon + 1)));
  }
  return {meta, trim(after)};
}

// Paragraphs are separated only by "\n\n". Pieces starting with '#' (headings) or '-' (list items
// or rules) are skipped; if no piece qualifies, the result is empty.
std::string firstParagraph(std::string_view body) {
  for (const std::string& piece : split(body, "\n\n")) {
    std::string t = trim(piece);
    if (t.empty() || t.front() == '#' || t.front() == '-') continue;
    // The cut lands on a UTF-8 character boundary at or below the limit, and the ellipsis is added
    // after the cut, so it is not counted against the limit.
    if (t.size() > kMaxDescriptionBytes) return t.substr(0, utf8::cut_boundary(t, kMaxDescriptionBytes)) + "…";
    return t;
  }
  return "";
}

// Walks the tree with symlink_status, so symlinks are listed as entries and not followed. The
// first iteration error ends the walk, and the paths gathered so far are returned. Comparing with
// "SKILL.md" excludes only the file at the top of the skill directory. The result is sorted so the
// listing is stable.
std::vector<std::string> companionFiles(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    auto st = it->symlink_status(sec);
    if (sec || fs::is_directory(st)) continue;
    auto rel = paths::rel(dir, it->path().generic_string());
    if (!rel || *rel == "SKILL.md") continue;
    // Companion files are named the same way on every system: the model
    // reads them back by these relative paths.
    if constexpr (paths::kSeparator != '/') std::replace(rel->begin(), rel->end(), paths::kSeparator, '/');
    out.push_back(*rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

Result<Skill> Load(const std::string& dir) {
  std::string file = paths::join(dir, "SKILL.md");
  std::error_code ec;
  auto st = fs::status(file, ec);
  // Only "not found" and "not a directory" become the fixed message; any other status error falls
  // through, and read_file reports its own failure.
  if (ec && (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)) {
    return fail("no SKILL.md in this directory");
  }
  TRY_ASSIGN(std::string text, read_file(file));
  (void)st;
  auto [meta, body] = splitFrontmatter(text);
  Skill s;
  s.Dir = dir;
  s.File = file;
  // A missing key reads as an empty string through operator[], which is what triggers the
  // fallbacks below.
  s.Name = trim(meta["name"]);
  s.Description = trim(meta["description"]);
  s.License = trim(meta["license"]);
  if (s.Name.empty()) s.Name = paths::base(dir);
  // The fallback description is taken from the body before truncation.
  if (s.Description.empty()) s.Description = firstParagraph(body);
  s.Companion = companionFiles(dir);
  if (body.size() > kMaxBodyBytes) {
    // The cut lands on a UTF-8 boundary at or below kMaxBodyBytes (32768), and a notice paragraph
    // is appended after it.
    body = body.substr(0, utf8::cut_boundary(body, kMaxBodyBytes)) + "\n\n[技能内容过长，已截断]";
  }
  s.Body = std::move(body);
  return s;
}

std::pair<std::vector<Skill>, std::vector<Error>> LoadDir(const std::string& root) {
  std::vector<Skill> skills;
  std::vector<Error> errs;
  std::error_code ec;
  // A root that is missing, or whose status cannot be read, gives two empty lists and no error.
  if (!fs::exists(fs::symlink_status(root, ec))) return {skills, errs};
  fs::directory_iterator it(root, ec), end;
  if (ec) {
    errs.emplace_back(fmt::format("open {}: {}", root, ec.message()));
    return {skills, errs};
  }
  std::vector<std::string> names;
  // Uses symlink_status, so only real subdirectories count, and a symlink to a directory is
  // skipped. An iteration error ends the scan silently.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (fs::is_directory(it->symlink_status(sec)) && !sec) names.push_back(it->path().filename().string());
  }
  // Directory names are sorted first, so load order and error order are fixed. stable_sort then
  // orders by Name while keeping directory order for skills with equal names.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    auto s = Load(paths::join(root, name));
    if (!s) {
      errs.push_back(Error::wrap(name, s.error()));
      continue;
    }
    skills.push_back(std::move(*s));
  }
  std::stable_sort(skills.begin(), skills.end(), [](const Skill& a, const Skill& b) { return a.Name < b.Name; });
  return {skills, errs};
}

// Load errors are dropped here; a single loadable skill is enough to produce the heading.
std::string PromptSection(const std::string& root) {
  if (root.empty()) return "";
  auto [skills, errs] = LoadDir(root);
  if (skills.empty()) return "";
  std::string out =
      "Installed skills — instruction packs for particular kinds of work. "
      "When a task falls in one of these areas, read the skill first with "
      "the skill tool; it carries guidance you would otherwise have to guess at.\n";
  for (const auto& s : skills) out += "- " + s.Name + ": " + s.Description + "\n";
  return out;
}

Status Remove(const std::string& root, const std::string& name) {
  if (root.empty()) return fail("无法确定技能目录");
  auto [skills, errs] = LoadDir(root);
  const Skill* found = nullptr;
  // The first match in name order wins, whether it matched on Name or on the directory's base
  // name.
  for (const auto& s : skills) {
    if (s.Name == name || paths::base(s.Dir) == name) {
      found = &s;
      break;
    }
  }
  if (found == nullptr) return fail(fmt::format("未找到技能 {}", quote(name)));
  std::string dir = paths::clean(found->Dir);
  // Both cleaned, so both spelt with the system's separator.
  std::string prefix = paths::clean(root) + paths::kSeparator;
  // The directory must extend past root plus a separator. Example: with root "/w/skills",
  // "/w/skills/pdf" passes, while "/w/skills-old/pdf" and the root itself are refused.
  if (dir.size() <= prefix.size() || dir.compare(0, prefix.size(), prefix) != 0) {
    return fail("技能目录不在技能根目录下，已拒绝删除");
  }
  std::error_code ec;
  // remove_all deletes recursively, so a failure part-way can leave some files already gone.
  fs::remove_all(dir, ec);
  if (ec) return fail(fmt::format("remove {}: {}", dir, ec.message()));
  return {};
}

}  // namespace quorrin::skills
