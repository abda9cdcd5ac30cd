// Installing skills from GitHub: parse the address, find the skill's
// directory through the tree listing when the address names none, download
// the branch archive and unpack that one directory, never writing outside
// the target directory.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "net/http.hpp"
#include "skills/skill.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace quorrin::skills {

// What ParseSource makes of a GitHub address.
struct SkillSource {
  std::string Owner;
  std::string Repo;
  std::string Ref;   // branch, may be empty
  std::string Path;  // directory inside the repository, may be empty
  std::string Raw;   // the address as typed, trimmed
};

// The web host addresses must name.
inline constexpr const char* kGitHubWebHost = "github.com";

Result<SkillSource> ParseSource(const std::string& address);

// Where the two requests go. Defaults are GitHub's REST API and archive
// download hosts; tests point them at a local server.
struct InstallerHosts {
  std::string api_base = "https://api.github.com";
  std::string archive_base = "https://codeload.github.com";
};

class Installer {
 public:
  InstallerHosts Hosts;
  // The HTTP client of both requests; when null, each request makes one.
  std::shared_ptr<net::HttpClient> Http;
  // Overall time-out of each request.
  std::chrono::seconds Timeout{90};
  // Receives one progress line; may be empty.
  std::function<void(const std::string&)> OnProgress;

  Result<Skill> Install(const ContextPtr& ctx, const std::string& root, const SkillSource& source);

  // Internal steps, exposed for tests.
  Result<std::string> findSkillDir(const ContextPtr& ctx, const std::string& branch, const std::string& owner,
                                   const std::string& repo);
  Result<std::string> downloadDir(const ContextPtr& ctx, const std::string& branch, const std::string& owner,
                                  const std::string& repo);

 private:
  void progress(const std::string& line) const {
    if (OnProgress) OnProgress(line);
  }

  Result<net::Response> get(const ContextPtr& ctx, const std::string& url, net::Headers headers,
                            std::size_t max_body);
};

// An installer with an HTTP client of its own.
std::shared_ptr<Installer> NewInstaller(std::function<void(const std::string&)> on_progress = nullptr);

// Unpacks the files under `skill_path` of a gzip-compressed tar archive
// (below its single top-level directory) into `target`. Only regular files
// are written; an entry that would land outside `target`, directly or
// through a symbolic link already on disk, stops the extraction with
// "归档里的路径越界：<entry>". A skill path of "." or "" takes the whole
// archive root. Returns the number of files written.
Result<int> extract(std::string_view archive, const std::string& skill_path, const std::string& target);

}  // namespace quorrin::skills
