/*
 * Turns a GitHub address into an installed skill directory. ParseSource splits the address into
 * owner, repo, ref and path. When no path is given, Install lists the repository tree to find the
 * one directory holding SKILL.md. It then downloads the branch's tar.gz archive and hands it to
 * extract, which writes the regular files under that path into root/<name>. Each request goes
 * through get with a size cap and the installer's time-out, and the target is removed if the
 * result fails to load as a skill.
 */
#include "skills/install.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "net/url.hpp"
#include "skills/tar_reader.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"

namespace quorrin::skills {

namespace fs = std::filesystem;

namespace {

// These are size caps for the tree listing, the whole archive and each written file: 8, 64 and 8
// MiB, since a left shift by 20 is one MiB.
constexpr size_t kMaxTreeBytes = 8u << 20;
constexpr size_t kMaxArchiveBytes = 64u << 20;
constexpr size_t kMaxFileBytes = 8u << 20;
constexpr const char* kUserAgent = "MirelkoVovazide";

// Paths inside a repository (its tree listing, archive entries, a skill's
// path in an address) are '/'-separated on every system.
constexpr paths::PathStyle kRepoStyle = paths::PathStyle::Posix;

bool has_prefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The skill path cleaned and without surrounding "/"; "" for the
// repository's top level.
std::string clean_skill_path(const std::string& p) {
  std::string c = paths::clean(p, kRepoStyle);
  while (!c.empty() && c.front() == '/') c.erase(0, 1);
  while (!c.empty() && c.back() == '/') c.pop_back();
  // A path that cleans to "." names the top level and becomes "", which Install and extract treat
  // as the whole repository.
  if (c == ".") c.clear();
  return c;
}

// Only the parent itself or a leading "../" counts, so a name like "..x" passes as an ordinary
// component.
bool climbs_out(const std::string& cleaned) { return cleaned == ".." || has_prefix(cleaned, "../"); }

// The name becomes a single directory under the install root, so it must be one non-empty
// component with neither kind of separator.
bool valid_dir_name(const std::string& n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos &&
         n.find('\\') == std::string::npos;
}

// True when `path` or a directory between `target` and it is a symbolic
// link already on disk (a link there could carry the write elsewhere).
bool crosses_link(const std::string& target, const std::string& rel) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(target, ec))) return true;
  std::string cur = target;
  // rel comes from the archive and is '/'-separated, so it is split on '/' and rebuilt with the
  // platform's join.
  for (const auto& part : split(rel, "/")) {
    cur = paths::join(cur, part);
    auto st = fs::symlink_status(cur, ec);
    if (ec || !fs::exists(st)) return false;  // nothing below can exist
    if (fs::is_symlink(st)) return true;
  }
  return false;
}

}  // namespace

Result<SkillSource> ParseSource(const std::string& address) {
  SkillSource src;
  src.Raw = trim(address);
  std::string s = src.Raw;
  if (!s.empty() && s.back() == '/') s.pop_back();
  // An address pointing at a SKILL.md file is reduced to its directory, so both forms install the
  // same skill.
  if (s.ends_with("/SKILL.md")) s.resize(s.size() - std::string_view("/SKILL.md").size());

  std::string host = std::string(kGitHubWebHost) + "/";
  std::string rest;
  for (const char* scheme : {"https://", "http://", ""}) {
    std::string lead = scheme + host;
    if (has_prefix(s, lead)) {
      rest = s.substr(lead.size());
      break;
    }
    // The empty scheme comes last; failing even the bare host prefix means the address names
    // another host.
    if (*scheme == '\0') return fail(fmt::format("目前只支持 {} 的地址", kGitHubWebHost));
  }
  auto pieces = split(rest, "/");
  if (pieces.size() < 2) return fail("地址里没有仓库信息");
  src.Owner = pieces[0];
  src.Repo = pieces[1];
  if (src.Repo.ends_with(".git")) src.Repo.resize(src.Repo.size() - 4);
  size_t first = 2;
  // With tree or blob, the fourth segment is the ref and the rest is the path:
  // "o/r/tree/dev/skills/x" gives Ref "dev" and Path "skills/x". A ref containing '/' is cut at
  // its first segment.
  if (pieces.size() >= 4 && (pieces[2] == "tree" || pieces[2] == "blob")) {
    src.Ref = pieces[3];
    first = 4;
  }
  std::vector<std::string> path(pieces.begin() + static_cast<std::ptrdiff_t>(first), pieces.end());
  src.Path = join(path, "/");
  return src;
}

std::shared_ptr<Installer> NewInstaller(std::function<void(const std::string&)> on_progress) {
  auto in = std::make_shared<Installer>();
  in->OnProgress = std::move(on_progress);
  in->Http = net::NewHttpClient();
  return in;
}

Result<net::Response> Installer::get(const ContextPtr& ctx, const std::string& url, net::Headers headers,
                                     std::size_t max_body) {
  net::Request req;
  req.url = url;
  req.headers = std::move(headers);
  req.timeout = Timeout;
  req.compressed = net::Compressed::yes;
  auto http = Http ? Http : net::NewHttpClient();
  return http->Fetch(ctx, req, max_body);
}

Result<std::string> Installer::findSkillDir(const ContextPtr& ctx, const std::string& branch,
                                            const std::string& owner, const std::string& repo) {
  // Owner and repo have '/' escaped so each stays one segment; the branch keeps its slashes.
  std::string url = fmt::format("{}/repos/{}/{}/git/trees/{}?recursive=1", Hosts.api_base,
                                net::EscapePath(owner, net::Slashes::escape), net::EscapePath(repo, net::Slashes::escape),
                                net::EscapePath(branch, net::Slashes::keep));
  auto resp = get(ctx, url, {{"User-Agent", kUserAgent}, {"Accept", "application/vnd.github+json"}}, kMaxTreeBytes);
  if (!resp) return fail(Error::wrapped("无法列出仓库内容：" + resp.error().text(), resp.error()));
  if (resp->head.status != 200) return fail(fmt::format("无法列出仓库内容：HTTP {}", resp->head.status));
  auto j = parse_json(resp->body);
  if (!j) return fail(Error::wrapped("解析仓库内容失败：" + j.error().text(), j.error()));
  if (!j->is_object()) return fail("解析仓库内容失败：the answer is not a JSON object");
  std::vector<std::string> dirs;
  // A missing or null tree counts as no entries and ends in the no-SKILL.md error.
  if (auto it = j->find("tree"); it != j->end() && !it->is_null()) {
    if (!it->is_array()) return fail("解析仓库内容失败：tree is not a list");
    for (const auto& item : *it) {
      if (!item.is_object()) return fail("解析仓库内容失败：a tree entry is not an object");
      auto p = item.find("path");
      if (p == item.end() || p->is_null()) continue;
      if (!p->is_string()) return fail("解析仓库内容失败：a tree path is not a string");
      std::string path = p->get<std::string>();
      if (paths::base(path, kRepoStyle) == "SKILL.md") dirs.push_back(paths::dir(path, kRepoStyle));
    }
  }
  if (dirs.empty()) return fail("这个仓库里没有 SKILL.md，不是一个技能仓库");
  // Several matches are refused with a list, one line per directory, so the user can name one in
  // the address.
  if (dirs.size() == 1) return dirs[0];
  std::vector<std::string> lines;
  for (const auto& d : dirs) lines.push_back("- " + d);
  return fail("这个仓库有多个技能，请指明要装哪一个：\n" + join(lines, "\n"));
}

Result<std::string> Installer::downloadDir(const ContextPtr& ctx, const std::string& branch,
                                           const std::string& owner, const std::string& repo) {
  // The archive is always requested under refs/heads, so Ref is taken as a branch name.
  std::string url = fmt::format("{}/{}/{}/tar.gz/refs/heads/{}", Hosts.archive_base,
                                net::EscapePath(owner, net::Slashes::escape), net::EscapePath(repo, net::Slashes::escape),
                                net::EscapePath(branch, net::Slashes::keep));
  auto resp = get(ctx, url, {{"User-Agent", kUserAgent}}, kMaxArchiveBytes);
  if (!resp) return fail(Error::wrapped("下载失败：" + resp.error().text(), resp.error()));
  if (resp->head.status != 200) {
    return fail(fmt::format("下载失败：HTTP {}（分支 {} 是否存在？）", resp->head.status, quote(branch)));
  }
  return std::move(resp->body);
}

Result<Skill> Installer::Install(const ContextPtr& ctx, const std::string& root, const SkillSource& source) {
  if (source.Owner.empty() || source.Repo.empty()) return fail("地址里没有仓库信息");
  std::string branch = source.Ref.empty() ? "main" : source.Ref;
  std::string skill_path = source.Path;
  if (skill_path.empty()) {
    TRY_ASSIGN(skill_path, findSkillDir(ctx, branch, source.Owner, source.Repo));
  }
  std::string cleaned = clean_skill_path(skill_path);
  if (climbs_out(cleaned)) return fail(fmt::format("技能路径无效：{}", quote(skill_path)));
  // A SKILL.md at the top of the repository makes the whole repository the
  // skill, installed under the repository's name.
  std::string name = cleaned.empty() ? source.Repo : paths::base(cleaned, kRepoStyle);
  // A name taken from the repository, such as "." or one with a backslash, is refused here before
  // any download.
  if (!valid_dir_name(name)) return fail(fmt::format("技能目录名无效：{}", quote(name)));

  progress("下载技能：" + source.Owner + "/" + source.Repo + "/" + skill_path);
  TRY_ASSIGN(std::string archive, downloadDir(ctx, branch, source.Owner, source.Repo));

  std::string target = paths::join(root, name);
  // Only the root is made here; extract creates the target and its subdirectories as files arrive.
  if (auto st = make_dirs(root, 0755); !st) return fail(Error::wrapped("无法创建技能目录：" + st.error().text(), st.error()));
  progress("写入文件…");
  TRY_ASSIGN(int written, extract(archive, cleaned, target));
  if (written == 0) return fail(fmt::format("仓库里没有找到 {} 下的文件", skill_path));
  auto skill = Load(target);
  if (!skill) {
    std::error_code ec;
    // The unpacked directory is removed, with errors ignored, before the load failure is reported.
    fs::remove_all(target, ec);
    return fail(Error::wrapped("下载的内容不是技能（缺少 SKILL.md）：" + skill.error().text(), skill.error()));
  }
  skill->Source = source.Raw;
  return skill;
}

Result<int> extract(std::string_view data, const std::string& skill_path, const std::string& target_in) {
  // The gzip magic bytes 1f 8b are checked first, so a body of another kind fails with a plain
  // gzip message.
  if (data.size() < 2 || static_cast<unsigned char>(data[0]) != 0x1f || static_cast<unsigned char>(data[1]) != 0x8b) {
    return fail("解压失败：gzip: invalid header");
  }
  auto opened = TarReader::Open(data);
  if (!opened) return fail(fmt::format("解压失败：{}", opened.error().text()));
  TarReader& tar = **opened;
  std::string cleaned = clean_skill_path(skill_path);
  // The trailing '/' keeps skill path "a" from matching a sibling such as "ab".
  std::string prefix = cleaned.empty() ? "" : cleaned + "/";
  std::string target = paths::clean(target_in);
  int count = 0;
  std::string buf;
  for (;;) {
    auto next = tar.Next();
    if (!next) return fail(fmt::format("读取归档失败：{}", next.error().text()));
    if (!*next) break;
    const TarReader::Entry& entry = **next;
    if (!entry.regular || entry.name.empty()) continue;
    const std::string& raw_name = entry.name;
    std::string name = paths::clean(raw_name, kRepoStyle);
    size_t slash = name.find('/');
    if (slash == std::string::npos) continue;
    // The first component is the archive's single top directory and is dropped:
    // "top/skills/x/SKILL.md" with prefix "skills/x/" leaves rel "SKILL.md".
    std::string rest = name.substr(slash + 1);
    if (!has_prefix(rest, prefix)) continue;
    std::string rel = rest.substr(prefix.size());
    if (rel.empty()) continue;
    std::string dest = paths::join(target, rel);
    // The lexical check catches a rel that climbs out after joining; crosses_link catches a
    // symbolic link already on disk under target.
    if (!has_prefix(dest, target + paths::kSeparator) || crosses_link(target, rel)) {
      return fail(fmt::format("归档里的路径越界：{}", raw_name));
    }
    TRY(make_dirs(paths::dir(dest), 0755));
    buf.clear();
    char chunk[65536];
    for (;;) {
      auto n = tar.Read(chunk, sizeof chunk);
      if (!n) return fail(fmt::format("读取归档失败：{}", n.error().text()));
      if (*n == 0) break;
      size_t room = kMaxFileBytes - buf.size();
      buf.append(chunk, std::min(*n, room));
      // Data beyond kMaxFileBytes is dropped and the file is written cut at that size; the next
      // tar.Next skips the rest of the entry.
      if (buf.size() >= kMaxFileBytes) break;
    }
    AtomicWriteOptions opts;
    opts.force_mode = 0644;
    opts.fsync = false;
    TRY(write_file_atomic(dest, buf, opts));
    ++count;
  }
  return count;
}

}  // namespace quorrin::skills
