// Whole-file reads and atomic whole-file writes on Windows, through the
// wide-character file API (long paths included).
#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "util/files.hpp"
#include "util/files_internal.hpp"
#include "util/paths.hpp"
#include "util/windows_text.hpp"

namespace quorrin {

namespace {
Error sys_error(const char* op, const std::string& path, DWORD err) {
  return Error(fmt::format("{} {}: {}", op, path, windows::error_text(err)));
}

using detail::is_temp_name_of;

// The temporary file of one atomic write: created exclusively and opened
// without sharing for writes, so a later writer cannot take it for an
// abandoned one while it is in use; deleted unless renamed.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    close();
    if (id_ == 0) return;
    if (!renamed_) ::DeleteFileW(wpath_.c_str());
    detail::forget_temp_file(id_);
  }

  // Creates a fresh name in `dir`; the system's error code on failure.
  DWORD create(const std::string& dir, const std::string& base) {
    DWORD err = ERROR_FILE_EXISTS;
    auto made = detail::create_temp_file(
        dir, base,
        [&](const std::string& path) {
          wpath_ = windows::long_path(path);
          h_ = ::CreateFileW(wpath_.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
          if (h_ != INVALID_HANDLE_VALUE) return detail::TempOpen::Opened;
          err = ::GetLastError();
          return err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS ? detail::TempOpen::NameTaken
                                                                         : detail::TempOpen::Failed;
        },
        path_, id_);
    if (made == detail::TempCreated::Ending) return ERROR_OPERATION_ABORTED;
    return made == detail::TempCreated::Yes ? ERROR_SUCCESS : err;
  }

  HANDLE handle() const { return h_; }
  const std::string& path() const { return path_; }
  const std::wstring& wpath() const { return wpath_; }
  bool close() {
    if (h_ == INVALID_HANDLE_VALUE) return true;
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return ::CloseHandle(h) != 0;
  }
  void renamed() { renamed_ = true; }

 private:
  std::string path_;
  std::wstring wpath_;
  HANDLE h_ = INVALID_HANDLE_VALUE;
  uint64_t id_ = 0;
  bool renamed_ = false;
};

// A temporary file left by a killed writer: deleting it succeeds only when
// no live writer has it open (a live one shares no write access).
void remove_abandoned_temps(const std::string& dir, const std::string& base) {
  WIN32_FIND_DATAW fd;
  std::wstring pattern = windows::long_path(paths::join(dir, "." + base + ".tmp*"));
  HANDLE find = ::FindFirstFileW(pattern.c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = windows::narrow(fd.cFileName);
    if (!is_temp_name_of(name, base) || (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    HANDLE h = ::CreateFileW(windows::long_path(paths::join(dir, name)).c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                             OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  } while (::FindNextFileW(find, &fd));
  ::FindClose(find);
}

bool is_link(const std::wstring& wpath) {
  DWORD attrs = ::GetFileAttributesW(wpath.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

std::string resolve_links(const std::string& abs_path) {
  // The final path of the longest existing prefix, the rest kept as written.
  std::string p = abs_path;
  std::string rest;
  for (int depth = 0; depth < 256; ++depth) {
    HANDLE h = ::CreateFileW(windows::long_path(p).c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      std::wstring buf(32768, L'\0');
      DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
      ::CloseHandle(h);
      if (n > 0 && n < buf.size()) {
        buf.resize(n);
        std::string resolved = windows::program_path(buf);
        return rest.empty() ? resolved : paths::join(resolved, rest);
      }
      break;
    }
    std::string parent = paths::dir(p);
    if (parent == p) break;
    rest = rest.empty() ? paths::base(p) : paths::join(paths::base(p), rest);
    p = parent;
  }
  return abs_path;
}

namespace detail {

void remove_temp_file(const std::string& path) noexcept { ::DeleteFileW(windows::long_path(path).c_str()); }

}  // namespace detail

Result<std::string> read_file(const std::string& path) {
  HANDLE h = ::CreateFileW(windows::long_path(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(sys_error("open", path, ::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) {
    DWORD e = ::GetLastError();
    ::CloseHandle(h);
    return fail(sys_error("read", path, e));
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    ::CloseHandle(h);
    return fail(Error(fmt::format("read {}: is a directory", path)));
  }
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    return fail(Error(fmt::format("read {}: not a regular file", path)));
  }
  std::string out;
  uint64_t size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > 0) out.reserve(static_cast<size_t>(size));
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      DWORD e = ::GetLastError();
      ::CloseHandle(h);
      return fail(sys_error("read", path, e));
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  ::CloseHandle(h);
  return out;
}

Status write_file_atomic(const std::string& given, std::string_view data, const AtomicWriteOptions& opts) {
  // The replace would put a regular file where a symbolic link is: write
  // where it points instead.
  const std::string path = is_link(windows::long_path(given)) ? resolve_links(paths::clean(given)) : given;
  const std::string dir = paths::dir(path);
  const std::string base = paths::base(path);
  remove_abandoned_temps(dir, base);
  TempFile tmp;
  if (DWORD err = tmp.create(dir, base); err != ERROR_SUCCESS) {
    return fail(sys_error("open", tmp.path().empty() ? path : tmp.path(), err));
  }
  if (auto e = detail::atomic_write_fault("write")) return fail(*e);
  size_t off = 0;
  while (off < data.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(tmp.handle(), data.data() + off, chunk, &n, nullptr)) {
      return fail(sys_error("write", tmp.path(), ::GetLastError()));
    }
    off += n;
  }
  if (opts.fsync && !::FlushFileBuffers(tmp.handle())) return fail(sys_error("sync", tmp.path(), ::GetLastError()));
  // Windows keeps no POSIX mode bits: a read-only request is the one that
  // maps onto the file's attributes.
  unsigned mode = opts.force_mode.value_or(opts.new_file_mode);
  if ((mode & 0200) == 0) ::SetFileAttributesW(tmp.wpath().c_str(), FILE_ATTRIBUTE_READONLY);
  if (auto e = detail::atomic_write_fault("rename")) return fail(*e);
  // The temporary file stays open until it has its name: closed, another
  // writer's sweep would take it for abandoned and delete it. A writer of
  // the same file replacing it at this moment makes the replace fail for
  // a moment (access denied): tried again briefly.
  const std::wstring target = windows::long_path(path);
  DWORD err = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (::MoveFileExW(tmp.wpath().c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      err = ERROR_SUCCESS;
      break;
    }
    err = ::GetLastError();
    if (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) break;
    ::Sleep(attempt < 10 ? 1 : 10);
  }
  if (err != ERROR_SUCCESS) return fail(sys_error("rename", tmp.path(), err));
  tmp.renamed();
  if (!tmp.close()) return fail(sys_error("close", path, ::GetLastError()));
  return {};
}

Status make_dirs(const std::string& path, unsigned) {
  if (path.empty()) return {};
  DWORD attrs = ::GetFileAttributesW(windows::long_path(path).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return fail(sys_error("mkdir", path, ERROR_DIRECTORY));
  }
  std::string parent = paths::dir(path);
  if (parent != path) TRY(make_dirs(parent, 0));
  if (!::CreateDirectoryW(windows::long_path(path).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return fail(sys_error("mkdir", path, ::GetLastError()));
  }
  return {};
}

Result<std::string> make_private_temp_dir(const std::string& prefix) {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0) return fail("temporary folder: " + windows::error_text(::GetLastError()));
  std::string base = windows::program_path(std::wstring_view(buf, n));
  while (base.size() > 3 && base.back() == '\\') base.pop_back();
  std::random_device rd;
  for (int attempt = 0; attempt < 32; ++attempt) {
    std::string p = paths::join(base, fmt::format("{}{:08x}", prefix, rd()));
    // The folder inherits the user's own profile permissions (the
    // temporary folder lies in it), which keeps it from other users.
    if (::CreateDirectoryW(windows::long_path(p).c_str(), nullptr)) return p;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      return fail(fmt::format("mkdtemp {}: {}", p, windows::error_text(::GetLastError())));
    }
  }
  return fail(fmt::format("mkdtemp {}: too many attempts", paths::join(base, prefix)));
}

}  // namespace quorrin
