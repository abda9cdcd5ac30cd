#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "util/errno_text.hpp"
#include "util/files.hpp"
#include "util/files_internal.hpp"
#include "util/paths.hpp"

namespace quorrin {

namespace {
Error sys_error(const char* op, const std::string& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

using detail::is_temp_name_of;

// The temporary file of one atomic write: created exclusively, locked so
// that a later writer can tell it is in use, unlinked unless renamed.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (id_ == 0) return;
    if (!renamed_) ::unlink(path_.c_str());
    detail::forget_temp_file(id_);
  }

  // Creates a fresh name in `dir`; false with errno set on failure
  // (ECANCELED once the program is ending).
  bool create(const std::string& dir, const std::string& base) {
    auto made = detail::create_temp_file(
        dir, base,
        [this](const std::string& path) {
          fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
          if (fd_ >= 0) {
            (void)::flock(fd_, LOCK_EX | LOCK_NB);
            return detail::TempOpen::Opened;
          }
          return errno == EEXIST ? detail::TempOpen::NameTaken : detail::TempOpen::Failed;
        },
        path_, id_);
    if (made == detail::TempCreated::Ending) errno = ECANCELED;
    return made == detail::TempCreated::Yes;
  }

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Closes the descriptor (which drops the lock); false with errno set.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  void renamed() { renamed_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  uint64_t id_ = 0;
  bool renamed_ = false;
};

// A live writer takes the lock on its temporary file a moment after creating
// it; a file that young is left alone even when nobody holds it yet.
constexpr time_t kAbandonedAfterSeconds = 10;

// Removes the temporary files that earlier writes of dir/base left behind
// when their process was killed outright: those nobody holds a lock on.
void remove_abandoned_temps(const std::string& dir, const std::string& base) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* d = ::fdopendir(dfd);
  if (d == nullptr) {
    ::close(dfd);
    return;
  }
  const time_t now = ::time(nullptr);
  while (struct dirent* e = ::readdir(d)) {
    if (!is_temp_name_of(e->d_name, base)) continue;
    int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime >= kAbandonedAfterSeconds &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlinkat(dfd, e->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(d);
}

// resolve_links with a budget of links to follow (loops use it up).
std::string resolve_within(const std::string& p, int& budget) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) != nullptr) return buf;
  const std::string parent = paths::dir(p);
  if (parent == p) return p;
  struct stat st{};
  if (budget > 0 && ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
    if (n > 0 && static_cast<size_t>(n) < sizeof buf) {
      --budget;
      std::string target(buf, static_cast<size_t>(n));
      // Relative to the directory holding the link, whose own links are
      // resolved first so that ".." in the target means what the system
      // would make of it.
      if (!paths::is_abs(target)) target = paths::join(resolve_within(parent, budget), target);
      return resolve_within(paths::clean(target), budget);
    }
  }
  return paths::join(resolve_within(parent, budget), paths::base(p));
}

}  // namespace

std::string resolve_links(const std::string& abs_path) {
  int budget = 40;  // as the system's own limit on links in one lookup
  return resolve_within(abs_path, budget);
}

namespace detail {

void remove_temp_file(const std::string& path) noexcept { ::unlink(path.c_str()); }

}  // namespace detail

Result<std::string> read_file(const std::string& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer. A regular file
  // reads the same with it.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(sys_error("open", path, errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return fail(sys_error("read", path, e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return fail(sys_error("read", path, EISDIR));
    return fail(Error(fmt::format("read {}: not a regular file", path)));
  }
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(sys_error("read", path, e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status write_file_atomic(const std::string& given, std::string_view data, const AtomicWriteOptions& opts) {
  // The rename would replace a symbolic link by a regular file: write where
  // it points instead.
  struct stat lst{};
  const std::string path =
      ::lstat(given.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode) ? resolve_links(paths::clean(given)) : given;
  std::string dir = paths::dir(path);
  unsigned mode = opts.new_file_mode;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  if (opts.force_mode) mode = *opts.force_mode;

  const std::string base = paths::base(path);
  remove_abandoned_temps(dir, base);
  TempFile tmp;
  if (!tmp.create(dir, base)) return fail(sys_error("open", tmp.path().empty() ? path : tmp.path(), errno));
  const int fd = tmp.fd();

  if (auto e = detail::atomic_write_fault("write")) return fail(*e);
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_error("write", tmp.path(), errno));
    }
    off += static_cast<size_t>(n);
  }
  if (::fchmod(fd, mode) != 0) return fail(sys_error("chmod", tmp.path(), errno));
  if (opts.fsync && ::fsync(fd) != 0) return fail(sys_error("sync", tmp.path(), errno));
  // Renamed while still open, so the lock covers the file until it has its
  // final name.
  if (auto e = detail::atomic_write_fault("rename")) return fail(*e);
  if (::rename(tmp.path().c_str(), path.c_str()) != 0) return fail(sys_error("rename", tmp.path(), errno));
  tmp.renamed();
  if (!tmp.close()) return fail(sys_error("close", path, errno));
  if (opts.fsync) {
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return {};
}

Status make_dirs(const std::string& path, unsigned mode) {
  if (path.empty()) return {};
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(sys_error("mkdir", path, ENOTDIR));
  }
  std::string parent = paths::dir(path);
  if (parent != path) TRY(make_dirs(parent, mode));
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return fail(sys_error("mkdir", path, errno));
  return {};
}

Result<std::string> make_private_temp_dir(const std::string& prefix) {
  const char* env = std::getenv("TMPDIR");
  std::string base = env != nullptr && env[0] == '/' ? env : "/tmp";
  std::string pattern = paths::join(base, prefix + "XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail(fmt::format("mkdtemp {}: {}", pattern, errno_text(errno)));
  }
  return pattern;
}

}  // namespace quorrin
