// A local stand-in for the code host's tree listing and branch archive
// download, plus a builder for gzip-compressed tar archives, for the skill
// installer tests.
#pragma once

#include <httplib.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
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
  // Written as the entry's data only when the entry is a regular file.
  std::string content;            // regular file body
  // A non-empty link makes the entry a symlink unless dir or hardlink is set first.
  std::string link;               // symlink target when set
  bool dir = false;
  bool hardlink = false;          // `link` names the hard link's target
};

// How a name longer than a tar head's 100 bytes is written.
enum class LongNames { pax, gnu };

// One 512-byte tar head (ustar), its checksum filled in.
inline std::string tar_head(const std::string& name, char type, uint64_t size, const std::string& link = "",
                            bool gnu = false) {
  // Every field the code does not set stays zero, as ustar allows.
  std::string h(512, '\0');
  // Names over 100 bytes are cut here; make_tar puts a pax or GNU long-name head before such
  // entries.
  std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 100));
  // Directories get mode 0755, everything else 0644.
  std::snprintf(h.data() + 100, 8, "%07o", type == '5' ? 0755 : 0644);
  std::snprintf(h.data() + 108, 8, "%07o", 0);
  std::snprintf(h.data() + 116, 8, "%07o", 0);
  // Eleven octal digits bound the size below 8 GiB.
  std::snprintf(h.data() + 124, 12, "%011llo", static_cast<unsigned long long>(size));
  std::snprintf(h.data() + 136, 12, "%011llo", 1700000000ULL);
  h[156] = type;
  std::memcpy(h.data() + 157, link.data(), std::min<size_t>(link.size(), 100));
  // The 8-byte magic and version differ: "ustar" NUL "00" for POSIX, and "ustar  " with its NUL
  // for the GNU form.
  std::memcpy(h.data() + 257, gnu ? "ustar  " : "ustar\0" "00", 8);
  // The checksum is summed with its own field as eight spaces, as the format requires.
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  // Six octal digits and a NUL fill 148 to 154; byte 155 keeps its space.
  std::snprintf(h.data() + 148, 8, "%06o", sum);
  return h;
}

inline void tar_data(std::string& out, const std::string& data) {
  out += data;
  // Pads to the next 512-byte boundary: 52 bytes of data get 460 zeros, and 512 bytes get none,
  // thanks to the outer % 512.
  out.append((512 - data.size() % 512) % 512, '\0');
}

// gzip (one member) of `raw`.
inline std::string gzip(const std::string& raw) {
  z_stream z{};
  // 16 + MAX_WBITS asks zlib for a gzip wrapper instead of a bare zlib stream.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The buffer is sized from deflateBound so the single Z_FINISH call below can write the whole
  // stream.
  std::string out(deflateBound(&z, static_cast<uLong>(raw.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // total_out is the compressed length, so the spare buffer space is dropped.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The uncompressed tar of the entries in order, as the code host writes
// its archives: a global pax head first, long names in pax (or GNU) heads.
inline std::string make_tar(const std::vector<TarEntry>& entries, LongNames long_names = LongNames::pax) {
  std::string out;
  // A pax record begins with its own total length: 3 for "52 ", 8 for "comment=", 40 for the value
  // and 1 for the newline make 52.
  std::string global = "52 comment=0123456789abcdef0123456789abcdef01234567\n";
  out += tar_head("pax_global_header", 'g', global.size());
  tar_data(out, global);
  for (const auto& e : entries) {
    if (e.name.size() > 100) {
      if (long_names == LongNames::gnu) {
        // The GNU long name is the data of an 'L' head, counted with its trailing NUL.
        out += tar_head("././@LongLink", 'L', e.name.size() + 1, "", true);
        tar_data(out, e.name + std::string(1, '\0'));
      } else {
        std::string rec = " path=" + e.name + "\n";
        size_t len = rec.size() + 1;
        while (std::to_string(len).size() + rec.size() != len) ++len;
        rec = std::to_string(len) + rec;
        // An 'x' head applies only to the next entry, whose own head still carries the name cut to
        // 100 bytes.
        out += tar_head("PaxHeaders/x", 'x', rec.size());
        tar_data(out, rec);
      }
    }
    bool gnu = long_names == LongNames::gnu;
    // dir is checked before hardlink, and hardlink before link, so only the first flag that is set
    // counts. Only regular files get data blocks.
    if (e.dir) {
      out += tar_head(e.name, '5', 0, "", gnu);
    } else if (e.hardlink) {
      out += tar_head(e.name, '1', 0, e.link, gnu);
    } else if (!e.link.empty()) {
      out += tar_head(e.name, '2', 0, e.link, gnu);
    } else {
      out += tar_head(e.name, '0', e.content.size(), "", gnu);
      tar_data(out, e.content);
    }
  }
  // Two zero blocks end a tar archive.
  out.append(1024, '\0');
  return out;
}

// Builds a .tar.gz holding the entries in order.
inline std::string make_targz(const std::vector<TarEntry>& entries, LongNames long_names = LongNames::pax) {
  return gzip(make_tar(entries, long_names));
}

// Serves /repos/<owner>/<repo>/git/trees/<branch> and
// /<owner>/<repo>/tar.gz/refs/heads/<branch> on a loopback port.
class FakeGitHub {
 public:
  struct Repo {
    // Each is served as a "blob" entry of the listing.
    std::vector<std::string> tree_paths;  // paths listed by the tree API
    std::map<std::string, std::string> archives;  // branch -> .tar.gz
    // Sent even with the generated listing, so a test can pair an error status with a normal body.
    int tree_status = 200;
    // Only a non-empty body overrides, so an empty body cannot be served this way.
    std::string tree_body;  // overrides the generated listing when set
  };

  FakeGitHub() {
    // The captures are owner, repo and branch. The recursive query value is logged after "?" so
    // tests can check it.
    server_.Get(R"(/repos/([^/]+)/([^/]+)/git/trees/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(mu_);
      requests_.push_back(req.path + "?" + req.get_param_value("recursive"));
      user_agents_.push_back(req.get_header_value("User-Agent"));
      accepts_.push_back(req.get_header_value("Accept"));
      auto it = repos_.find(req.matches[1].str() + "/" + req.matches[2].str());
      // An unknown owner/repo gets 404 with no body.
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
      // Both an unknown repo and a branch with no archive give 404.
      if (it == repos_.end() || !it->second.archives.count(req.matches[3].str())) {
        res.status = 404;
        return;
      }
      res.set_content(it->second.archives.at(req.matches[3].str()), "application/x-gzip");
    });
    // The port is picked from those free on loopback, so tests running at once do not clash.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks, so it runs on its own thread; the loop after it holds the
    // constructor until the server accepts.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeGitHub() {
    // stop makes listen_after_bind return, which join needs.
    server_.stop();
    thread_.join();
  }

  // Replaces everything held for that repo, and may be called while the server runs.
  void set_repo(const std::string& owner_repo, Repo r) {
    std::lock_guard lk(mu_);
    repos_[owner_repo] = std::move(r);
  }
  // Returns a copy taken under the lock, since handlers append on the server's thread.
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
  // The tree listing and the archive download are both served by this one server.
  skills::InstallerHosts hosts() const { return {base(), base()}; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Guards repos_ and the three request logs between the server thread and the test.
  std::mutex mu_;
  std::map<std::string, Repo> repos_;
  std::vector<std::string> requests_, user_agents_, accepts_;
};

}  // namespace quorrin::testing
