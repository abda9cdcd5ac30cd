#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "util/files.hpp"
#include "util/paths.hpp"

namespace quorrin {

namespace {
std::atomic<AtomicWriteFault> g_fault{nullptr};

Error sys_error(const char* op, const std::string& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

std::optional<Error> fault(const char* step) {
  if (auto f = g_fault.load()) return f(step);
  return std::nullopt;
}
}  // namespace

void set_atomic_write_fault_for_test(AtomicWriteFault hook) { g_fault.store(hook); }

Result<std::string> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(sys_error("open", path, errno));
  std::string out;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(sys_error("read", path, EISDIR));
  }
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

Status write_file_atomic(const std::string& path, std::string_view data, const AtomicWriteOptions& opts) {
  std::string dir = paths::dir(path);
  unsigned mode = opts.new_file_mode;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  if (opts.force_mode) mode = *opts.force_mode;

  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = paths::join(dir, fmt::format(".{}.tmp{:x}", paths::base(path), rng() & 0xffffffffffULL));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return fail(sys_error("open", tmp, errno));
  }
  if (fd < 0) return fail(sys_error("open", tmp, EEXIST));

  auto abandon = [&](Error e) -> Status {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return fail(std::move(e));
  };

  if (auto e = fault("write")) return abandon(*e);
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(sys_error("write", tmp, errno));
    }
    off += static_cast<size_t>(n);
  }
  if (::fchmod(fd, mode) != 0) return abandon(sys_error("chmod", tmp, errno));
  if (opts.fsync && ::fsync(fd) != 0) return abandon(sys_error("sync", tmp, errno));
  if (::close(fd) != 0) {
    fd = -1;
    return abandon(sys_error("close", tmp, errno));
  }
  fd = -1;
  if (auto e = fault("rename")) return abandon(*e);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon(sys_error("rename", tmp, errno));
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

}  // namespace quorrin
