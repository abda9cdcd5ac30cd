#include "platform/dir_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "util/errno_text.hpp"

namespace quorrin::platform {

struct OpenDir {
  int fd;
};

struct InputFile::Handle {
  int fd = -1;
};

namespace {

FileInfo infoOf(const struct stat& st) {
  FileInfo fi;
  fi.ok = true;
  fi.mod_time = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  fi.size = static_cast<int64_t>(st.st_size);
  return fi;
}

struct DirEnt {
  std::string name;
  unsigned char type;
};

class Walker {
 public:
  Walker(SkipDir skip_dir, const std::function<WalkAction(const WalkEntry&)>& fn) : skip_dir_(skip_dir), fn_(fn) {}

  // Takes ownership of `fd`. Returns false once the callback asked to stop.
  bool walk(int fd, std::string& rel) {
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
      ::close(fd);
      return true;
    }
    std::vector<DirEnt> ents;
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
      const char* n = e->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      ents.push_back(DirEnt{n, e->d_type});
    }
    std::sort(ents.begin(), ents.end(), [](const DirEnt& a, const DirEnt& b) { return a.name < b.name; });
    const int dfd = ::dirfd(d);
    const OpenDir dir{dfd};
    const size_t base_len = rel.size();
    bool go_on = true;
    for (auto& ent : ents) {
      unsigned char type = ent.type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(dfd, ent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
      if (base_len > 0) rel += '/';
      rel += ent.name;
      if (type == DT_DIR) {
        if (!skip_dir_(ent.name)) {
          int sub = ::openat(dfd, ent.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (sub >= 0) go_on = walk(sub, rel);
        }
      } else {
        WalkEntry we(&dir, ent.name.c_str(), rel, type == DT_LNK);
        go_on = fn_(we) == WalkAction::Continue;
      }
      rel.resize(base_len);
      if (!go_on) break;
    }
    ::closedir(d);
    return go_on;
  }

 private:
  SkipDir skip_dir_;
  const std::function<WalkAction(const WalkEntry&)>& fn_;
};

std::string_view lastSegment(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  size_t i = p.rfind('/');
  if (i == std::string_view::npos || p.size() == 1) return p;
  return p.substr(i + 1);
}

}  // namespace

FileInfo WalkEntry::lstat() const {
  struct stat st;
  if (::fstatat(dir_->fd, name_, &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return infoOf(st);
}

FileInfo WalkEntry::stat() const {
  struct stat st;
  if (::fstatat(dir_->fd, name_, &st, 0) != 0) return {};
  return infoOf(st);
}

bool WalkEntry::open(InputFile& file) const {
  file.close();
  file.handle_->fd = ::openat(dir_->fd, name_, O_RDONLY | O_CLOEXEC);
  return file.handle_->fd >= 0;
}

void walkTree(const std::string& root, SkipDir skip_dir, const std::function<WalkAction(const WalkEntry&)>& on_file) {
  struct stat st;
  if (root.empty() || ::stat(root.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    struct stat lst;
    bool link = ::lstat(root.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
    const OpenDir cwd{AT_FDCWD};
    WalkEntry we(&cwd, root.c_str(), ".", link);
    on_file(we);
    return;
  }
  if (skip_dir(lastSegment(root))) return;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  std::string rel;
  rel.reserve(256);
  Walker(skip_dir, on_file).walk(fd, rel);
}

Result<std::vector<DirItem>> listDir(const std::string& path, bool* not_found) {
  *not_found = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    *not_found = err == ENOENT;
    return fail("open " + path + ": " + errno_text(err));
  }
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    int err = errno;
    ::close(fd);
    return fail("open " + path + ": " + errno_text(err));
  }
  std::vector<DirItem> out;
  errno = 0;
  for (;;) {
    struct dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) {
        int err = errno;
        ::closedir(d);
        return fail("readdirent " + path + ": " + errno_text(err));
      }
      break;
    }
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    DirItem item;
    item.name = n;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(d), n, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
    }
    item.is_dir = type == DT_DIR;
    item.is_link = type == DT_LNK;
    out.push_back(std::move(item));
  }
  ::closedir(d);
  return out;
}

InputFile::InputFile() : handle_(std::make_unique<Handle>()) {}

InputFile::~InputFile() { close(); }

bool InputFile::open(const std::string& path) {
  close();
  handle_->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return handle_->fd >= 0;
}

int64_t InputFile::read(char* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(handle_->fd, buf, n);
    if (r >= 0) return static_cast<int64_t>(r);
    if (errno != EINTR) return -1;
  }
}

void InputFile::close() {
  if (handle_->fd >= 0) ::close(handle_->fd);
  handle_->fd = -1;
}

}  // namespace quorrin::platform
