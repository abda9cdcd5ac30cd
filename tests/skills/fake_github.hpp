// A local stand-in for the code host's tree listing and branch archive
// download, plus a builder for gzip-compressed tar archives, for the skill
// installer tests.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "skills/install.hpp"
#include "util/json.hpp"

namespace quorrin::testing {

struct TarEntry {
  std::string name;
  std::string content;            // regular file body
  std::string link;               // symlink target when set
  bool dir = false;
  bool hardlink = false;          // `link` names the hard link's target
};

// Builds a .tar.gz holding the entries in order (pax format, as the code
// host's archives are).
inline std::string make_targz(const std::vector<TarEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* ent = archive_entry_new();
    archive_entry_set_pathname(ent, e.name.c_str());
    archive_entry_set_mtime(ent, 1700000000, 0);
    if (e.dir) {
      archive_entry_set_filetype(ent, AE_IFDIR);
      archive_entry_set_perm(ent, 0755);
    } else if (e.hardlink) {
      archive_entry_set_filetype(ent, AE_IFREG);
      archive_entry_set_hardlink(ent, e.link.c_str());
      archive_entry_set_perm(ent, 0644);
    } else if (!e.link.empty()) {
      archive_entry_set_filetype(ent, AE_IFLNK);
      archive_entry_set_symlink(ent, e.link.c_str());
      archive_entry_set_perm(ent, 0777);
    } else {
      archive_entry_set_filetype(ent, AE_IFREG);
      archive_entry_set_perm(ent, 0644);
      archive_entry_set_size(ent, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, ent);
    if (!e.dir && e.link.empty() && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(ent);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Serves /repos/<owner>/<repo>/git/trees/<branch> and
// /<owner>/<repo>/tar.gz/refs/heads/<branch> on a loopback port.
class FakeGitHub {
 public:
  struct Repo {
    std::vector<std::string> tree_paths;  // paths listed by the tree API
    std::map<std::string, std::string> archives;  // branch -> .tar.gz
    int tree_status = 200;
    std::string tree_body;  // overrides the generated listing when set
  };

  FakeGitHub() {
    server_.Get(R"(/repos/([^/]+)/([^/]+)/git/trees/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(mu_);
      requests_.push_back(req.path + "?" + req.get_param_value("recursive"));
      user_agents_.push_back(req.get_header_value("User-Agent"));
      accepts_.push_back(req.get_header_value("Accept"));
      auto it = repos_.find(req.matches[1].str() + "/" + req.matches[2].str());
      if (it == repos_.end()) {
        res.status = 404;
        return;
      }
      res.status = it->second.tree_status;
      if (!it->second.tree_body.empty()) {
        res.set_content(it->second.tree_body, "application/json");
        return;
      }
      Json tree = Json::array();
      for (const auto& p : it->second.tree_paths) tree.push_back(Json{{"path", p}, {"type", "blob"}});
      res.set_content(dump_json(Json{{"sha", "abc"}, {"tree", tree}}), "application/json");
    });
    server_.Get(R"(/([^/]+)/([^/]+)/tar\.gz/refs/heads/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(mu_);
      requests_.push_back(req.path);
      user_agents_.push_back(req.get_header_value("User-Agent"));
      auto it = repos_.find(req.matches[1].str() + "/" + req.matches[2].str());
      if (it == repos_.end() || !it->second.archives.count(req.matches[3].str())) {
        res.status = 404;
        return;
      }
      res.set_content(it->second.archives.at(req.matches[3].str()), "application/x-gzip");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeGitHub() {
    server_.stop();
    thread_.join();
  }

  void set_repo(const std::string& owner_repo, Repo r) {
    std::lock_guard lk(mu_);
    repos_[owner_repo] = std::move(r);
  }
  std::vector<std::string> requests() {
    std::lock_guard lk(mu_);
    return requests_;
  }
  std::vector<std::string> user_agents() {
    std::lock_guard lk(mu_);
    return user_agents_;
  }
  std::vector<std::string> accepts() {
    std::lock_guard lk(mu_);
    return accepts_;
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  skills::InstallerHosts hosts() const { return {base(), base()}; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::map<std::string, Repo> repos_;
  std::vector<std::string> requests_, user_agents_, accepts_;
};

}  // namespace quorrin::testing
