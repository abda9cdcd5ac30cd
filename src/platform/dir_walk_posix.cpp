/*
 * Supplies the POSIX primitives of the walk. Directories are descriptors listed with getdents64,
 * and entries are examined or opened with the *at calls relative to their directory. OpenDir
 * closes its descriptor when the last shared_ptr drops it. Every open of a file goes through
 * openRegular, which admits regular files only. listDir stands apart from the walk and uses
 * readdir instead.
 */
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

// A directory's descriptor, listed with getdents64 straight into a buffer
// on the stack: no stream object to allocate and set up per directory.
struct OpenDir {
  // AT_FDCWD is negative, so the destructor's fd >= 0 test leaves the current directory open;
  // currentDir() depends on this default.
  int fd = AT_FDCWD;  // owned, except for the current directory
  OpenDir() = default;
  explicit OpenDir(int d) : fd(d) {}
  OpenDir(const OpenDir&) = delete;
  OpenDir& operator=(const OpenDir&) = delete;
  ~OpenDir() {
    if (fd >= 0) ::close(fd);
  }
};

struct InputFile::Handle {
  int fd = -1;
  // Both fields are -1 while nothing is open, and close() restores that.
  int64_t size = -1;
};

namespace {

FileInfo infoOf(const struct stat& st) {
  FileInfo fi;
  fi.ok = true;
  // Seconds and nanoseconds are joined into one count, so 2 s and 5 ns give 2000000005.
  fi.mod_time = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  fi.size = static_cast<int64_t>(st.st_size);
  return fi;
}

// Opens a file found by a walk for reading, or -1. O_NONBLOCK keeps a FIFO
// from blocking the open, and the type is checked on the descriptor, so a
// FIFO, socket or device (a link to /dev/zero, say) is refused even when it
// replaced a regular file after the walk looked at the entry.
bool openRegular(int dirfd, const char* name, InputFile::Handle& h, FileInfo* info) {
  int fd = ::openat(dirfd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // The handle is written only on success, so after a refusal it keeps the -1 that close() left.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  h.fd = fd;
  h.size = static_cast<int64_t>(st.st_size);
  if (info != nullptr) *info = infoOf(st);
  return true;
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

bool WalkEntry::open(InputFile& file, FileInfo* info) const {
  // Closing first releases any earlier descriptor, so one InputFile can be reused from entry to
  // entry.
  file.close();
  return openRegular(dir_->fd, name_, *file.handle_, info);
}

namespace {

std::shared_ptr<OpenDir> fromFd(int fd) {
  if (fd < 0) return nullptr;
  return std::make_shared<OpenDir>(fd);
}

}  // namespace

RootKind walkRootKind(const std::string& root) {
  struct stat st;
  // stat follows links, so a broken link and an empty path both count as Missing.
  if (root.empty() || ::stat(root.c_str(), &st) != 0) return RootKind::Missing;
  if (S_ISDIR(st.st_mode)) return RootKind::Dir;
  struct stat lst;
  // Reached only for a non-directory, so a link here never names a directory.
  return ::lstat(root.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode) ? RootKind::LinkToFile : RootKind::File;
}

std::shared_ptr<OpenDir> openWalkRoot(const std::string& path) {
  return fromFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::shared_ptr<OpenDir> openSubdir(const OpenDir& parent, const std::string& name) {
  // O_NOFOLLOW makes a link to a directory fail to open, so the walk never descends through one.
  return fromFd(::openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

const OpenDir& currentDir() {
  static const OpenDir cwd;
  return cwd;
}

void readWalkDir(OpenDir& dir, std::vector<WalkDirEntry>& out) {
  if (dir.fd < 0) return;
  // The alignment is needed because the dirent64 records are read in place from this buffer.
  alignas(8) char buf[32768];
  for (;;) {
    const ssize_t n = ::getdents64(dir.fd, buf, sizeof buf);
    if (n <= 0) return;  // the end, or a directory that cannot be read on
    for (ssize_t off = 0; off < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buf + off);
      // The offset advances before any continue, so skipped "." and ".." records still move it on.
      off += e->d_reclen;
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        // DT_UNKNOWN comes from file systems that leave the type unset. An entry whose fstatat
        // fails is dropped, and anything that is neither a directory nor a link counts as Other.
        if (::fstatat(dir.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
      out.push_back(
          WalkDirEntry{name, type == DT_DIR ? EntryKind::Dir : type == DT_LNK ? EntryKind::Link : EntryKind::Other});
    }
  }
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
  // readdir returns null both at the end and on an error; a nonzero errno marks the error.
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
    // Unlike readWalkDir, an entry whose fstatat fails is kept here, with both flags false.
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
  // With AT_FDCWD, a relative path resolves against the current directory.
  return openRegular(AT_FDCWD, path.c_str(), *handle_, nullptr);
}

int64_t InputFile::read(char* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(handle_->fd, buf, n);
    if (r >= 0) return static_cast<int64_t>(r);
    // A read interrupted by a signal is retried; any other failure gives -1.
    if (errno != EINTR) return -1;
  }
}

// -1 when nothing is open.
int64_t InputFile::size() const { return handle_->size; }

void InputFile::close() {
  if (handle_->fd >= 0) ::close(handle_->fd);
  handle_->fd = -1;
  handle_->size = -1;
}

}  // namespace quorrin::platform
