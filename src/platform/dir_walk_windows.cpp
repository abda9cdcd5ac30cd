// The walk's primitives on Windows: the wide-character find API, long
// paths ("\\?\"), symbolic links and junctions reported as links and never
// entered.
#include "platform/dir_walk.hpp"

#include <windows.h>

#include <vector>

#include "util/paths.hpp"
#include "util/windows_text.hpp"

namespace quorrin::platform {

// A directory by its path: the find API lists by path, and the entries are
// opened by their parent's path joined with their name.
struct OpenDir {
  std::string path;  // empty for the current directory
  bool read = false;
  OpenDir() = default;
  explicit OpenDir(std::string p) : path(std::move(p)) {}
  OpenDir(const OpenDir&) = delete;
  OpenDir& operator=(const OpenDir&) = delete;

  // An empty path stands for the current directory, so its children are bare names such as "a.txt"
  // rather than joined paths.
  std::string child(const char* name) const { return path.empty() ? std::string(name) : paths::join(path, name); }
};

// h stays INVALID_HANDLE_VALUE and size -1 while no file is open; openRegular fills both, and
// close resets both.
struct InputFile::Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  int64_t size = -1;
};

namespace {

// 100-nanosecond intervals between 1601-01-01 and the Unix epoch.
constexpr int64_t kEpochDelta = 116444736000000000LL;

int64_t unixNanos(const FILETIME& ft) {
  // The two 32-bit halves form one 100-ns count, so a FILETIME equal to kEpochDelta gives 0 and
  // one tick more gives 100 ns.
  int64_t t = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return (t - kEpochDelta) * 100;
}

bool isLinkData(DWORD attrs, DWORD tag) {
  // Only symbolic links and junctions count as links; any other reparse tag is classed by its
  // directory attribute.
  return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) && (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
}

FileInfo infoOf(const WIN32_FILE_ATTRIBUTE_DATA& d) {
  FileInfo fi;
  fi.ok = true;
  fi.mod_time = unixNanos(d.ftLastWriteTime);
  fi.size = (static_cast<int64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  return fi;
}

FileInfo infoByHandle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION bi{};
  if (!::GetFileInformationByHandle(h, &bi)) return {};
  FileInfo fi;
  fi.ok = true;
  fi.mod_time = unixNanos(bi.ftLastWriteTime);
  fi.size = (static_cast<int64_t>(bi.nFileSizeHigh) << 32) | bi.nFileSizeLow;
  return fi;
}

// Opens a regular file for reading: a directory, a device or a pipe is
// refused (checked on the open handle, so a swap after the walk looked
// changes nothing).
bool openRegular(const std::string& path, InputFile::Handle& h, FileInfo* info) {
  HANDLE f = ::CreateFileW(windows::long_path(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION bi{};
  // FILE_TYPE_DISK rules out devices and pipes, and the directory attribute rules out directories;
  // on refusal the handle is closed and `h` is left as it was.
  if (::GetFileType(f) != FILE_TYPE_DISK || !::GetFileInformationByHandle(f, &bi) ||
      (bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::CloseHandle(f);
    return false;
  }
  // The handle is stored only after every check passed; both callers close the previous one first.
  h.h = f;
  h.size = (static_cast<int64_t>(bi.nFileSizeHigh) << 32) | bi.nFileSizeLow;
  if (info != nullptr) {
    info->ok = true;
    info->mod_time = unixNanos(bi.ftLastWriteTime);
    info->size = h.size;
  }
  return true;
}

// Only exactly "." and ".." are skipped; a name like "..a" is kept.
bool dotOrDotDot(const wchar_t* n) { return n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0)); }

// Lists a directory through the find API; false with the system's error
// when it cannot be opened.
template <typename F>
bool forEachEntry(const std::string& dir, F&& each, DWORD* err) {
  // The find API lists a directory through a wildcard pattern: "*" alone for the current
  // directory, otherwise "<dir>\*".
  std::string pattern = dir.empty() ? std::string("*") : paths::join(dir, "*");
  WIN32_FIND_DATAW fd;
  HANDLE find = ::FindFirstFileExW(windows::long_path(pattern).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    *err = ::GetLastError();
    return *err == ERROR_FILE_NOT_FOUND;  // an empty directory has no entry at all
  }
  do {
    if (dotOrDotDot(fd.cFileName)) continue;
    each(fd);
  } while (::FindNextFileW(find, &fd));
  *err = ::GetLastError();
  ::FindClose(find);
  return true;
}

}  // namespace

FileInfo WalkEntry::lstat() const {
  WIN32_FILE_ATTRIBUTE_DATA d;
  // GetFileAttributesExW does not follow a link, so this describes the link itself; on failure an
  // empty FileInfo is returned.
  if (!::GetFileAttributesExW(windows::long_path(dir_->child(name_)).c_str(), GetFileExInfoStandard, &d)) return {};
  return infoOf(d);
}

FileInfo WalkEntry::stat() const {
  if (!is_link_) return lstat();
  // Without FILE_FLAG_OPEN_REPARSE_POINT the open follows the link, so the info is the target's;
  // no access rights are needed, and backup semantics lets a directory be opened.
  HANDLE h = ::CreateFileW(windows::long_path(dir_->child(name_)).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  FileInfo fi = infoByHandle(h);
  ::CloseHandle(h);
  return fi;
}

bool WalkEntry::open(InputFile& file, FileInfo* info) const {
  // Closing first means a reused InputFile releases its previous handle, and stays closed if this
  // open fails.
  file.close();
  return openRegular(dir_->child(name_), *file.handle_, info);
}

RootKind walkRootKind(const std::string& root) {
  if (root.empty()) return RootKind::Missing;
  std::wstring w = windows::long_path(root);
  DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return RootKind::Missing;
  // Every reparse point takes this route, not only symbolic links and junctions.
  bool link = attrs & FILE_ATTRIBUTE_REPARSE_POINT;
  if (link) {
    // What the link names decides.
    HANDLE h = ::CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return RootKind::Missing;
    BY_HANDLE_FILE_INFORMATION bi{};
    bool ok = ::GetFileInformationByHandle(h, &bi);
    ::CloseHandle(h);
    if (!ok) return RootKind::Missing;
    // A root that is a link to a directory reports Dir, so it is walked; only links below the root
    // are never entered.
    return (bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? RootKind::Dir : RootKind::LinkToFile;
  }
  return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? RootKind::Dir : RootKind::File;
}

std::shared_ptr<OpenDir> openWalkRoot(const std::string& path) {
  DWORD attrs = ::GetFileAttributesW(windows::long_path(path).c_str());
  // Unlike openSubdir, a root that is a reparse point to a directory is accepted here.
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
  return std::make_shared<OpenDir>(path);
}

std::shared_ptr<OpenDir> openSubdir(const OpenDir& parent, const std::string& name) {
  std::string p = parent.child(name.c_str());
  DWORD attrs = ::GetFileAttributesW(windows::long_path(p).c_str());
  // A link to a directory (or a junction) is not entered.
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY) ||
      (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return nullptr;
  }
  return std::make_shared<OpenDir>(p);
}

const OpenDir& currentDir() {
  static const OpenDir cwd;
  return cwd;
}

void readWalkDir(OpenDir& dir, std::vector<WalkDirEntry>& out) {
  // The flag makes a second call a no-op, so an OpenDir's entries are appended to `out` only once.
  if (dir.read) return;
  dir.read = true;
  DWORD err = 0;
  // Neither the result nor `err` is consulted here, so a directory that cannot be listed simply
  // adds no entries.
  forEachEntry(
      dir.path,
      [&](const WIN32_FIND_DATAW& fd) {
        // The link test comes first, so a junction, which also carries the directory attribute, is
        // Link rather than Dir.
        EntryKind kind = isLinkData(fd.dwFileAttributes, fd.dwReserved0)     ? EntryKind::Link
                         : (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Dir
                                                                             : EntryKind::Other;
        out.push_back(WalkDirEntry{windows::narrow(fd.cFileName), kind});
      },
      &err);
}

Result<std::vector<DirItem>> listDir(const std::string& path, bool* not_found) {
  *not_found = false;
  std::vector<DirItem> out;
  DWORD err = 0;
  DWORD attrs = ::GetFileAttributesW(windows::long_path(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    err = ::GetLastError();
    *not_found = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
    return fail("open " + path + ": " + windows::error_text(err));
  }
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return fail("open " + path + ": " + windows::error_text(ERROR_DIRECTORY));
  bool ok = forEachEntry(
      path,
      [&](const WIN32_FIND_DATAW& fd) {
        DirItem item;
        item.name = windows::narrow(fd.cFileName);
        item.is_link = isLinkData(fd.dwFileAttributes, fd.dwReserved0);
        // A link to a directory is reported as a link with is_dir false.
        item.is_dir = !item.is_link && (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        out.push_back(std::move(item));
      },
      &err);
  if (!ok) return fail("open " + path + ": " + windows::error_text(err));
  // A normal end leaves ERROR_NO_MORE_FILES, and the empty-directory case leaves
  // ERROR_FILE_NOT_FOUND; any other code means the listing stopped partway.
  if (err != ERROR_NO_MORE_FILES && err != ERROR_FILE_NOT_FOUND && err != 0) {
    return fail("readdirent " + path + ": " + windows::error_text(err));
  }
  return out;
}

InputFile::InputFile() : handle_(std::make_unique<Handle>()) {}

InputFile::~InputFile() { close(); }

bool InputFile::open(const std::string& path) {
  close();
  return openRegular(path, *handle_, nullptr);
}

int64_t InputFile::read(char* buf, size_t n) {
  DWORD got = 0;
  // ReadFile takes a DWORD count; capping at 1 << 30 (1073741824) bytes keeps a larger n from
  // being cut by the cast, so callers must accept short reads.
  DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
  if (!::ReadFile(handle_->h, buf, want, &got, nullptr)) return -1;
  return static_cast<int64_t>(got);
}

int64_t InputFile::size() const { return handle_->size; }

void InputFile::close() {
  // The handle is reset after closing, so a second close does nothing.
  if (handle_->h != INVALID_HANDLE_VALUE) ::CloseHandle(handle_->h);
  handle_->h = INVALID_HANDLE_VALUE;
  handle_->size = -1;
}

}  // namespace quorrin::platform
