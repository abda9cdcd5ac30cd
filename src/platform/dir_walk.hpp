// The directory walk and raw file input under glob, grep and the symbol
// search: one pass over the tree with directory handles, entry types taken
// from the directory listing so that only the entries a caller asks about
// are examined further. The system side lives in dir_walk_posix.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace quorrin::platform {

struct FileInfo {
  bool ok = false;
  int64_t mod_time = 0;  // nanoseconds since the Unix epoch
  int64_t size = 0;
};

class InputFile;
struct OpenDir;  // the directory an entry was listed from; defined by the walk

// One non-directory entry met by walkTree. Valid only during the callback.
class WalkEntry {
 public:
  WalkEntry(const OpenDir* dir, const char* name, std::string_view rel, bool is_link)
      : dir_(dir), name_(name), rel_(rel), is_link_(is_link) {}

  std::string_view name() const { return name_; }
  // '/'-separated path relative to the walk's root ("." for a root that is
  // itself a file).
  std::string_view rel() const { return rel_; }
  bool is_symlink() const { return is_link_; }
  // Information on the entry itself; a link is not followed.
  FileInfo lstat() const;
  // Information on what the entry names; a link is followed.
  FileInfo stat() const;
  // Opens what the entry names for reading (relative to its directory, so
  // without a lookup of the whole path).
  bool open(InputFile& file) const;

 private:
  const OpenDir* dir_;
  const char* name_;
  std::string_view rel_;
  bool is_link_;
};

enum class WalkAction { Continue, Stop };

// Names of directories the walk must not enter.
using SkipDir = bool (*)(std::string_view name);

// Walks `root` depth-first, entries of each directory in ascending byte
// order of their names, and calls `on_file` for every entry that is not a
// directory. Directories whose name `skip_dir` accepts (the root included)
// and directories that cannot be read are not descended into; a missing
// root yields nothing. Links to directories are reported as entries, not
// followed.
void walkTree(const std::string& root, SkipDir skip_dir, const std::function<WalkAction(const WalkEntry&)>& on_file);

struct DirItem {
  std::string name;
  bool is_dir = false;
  bool is_link = false;
};

// The entries of one directory, unsorted, without "." and "..". On failure
// `*not_found` tells a missing directory from other errors; the error reads
// like the system's ("open <path>: permission denied").
Result<std::vector<DirItem>> listDir(const std::string& path, bool* not_found);

// A file opened for reading; closed by the destructor or by the next open.
class InputFile {
 public:
  InputFile();
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool open(const std::string& path);
  // Bytes read (0 at the end), or -1 on a read failure.
  int64_t read(char* buf, size_t n);
  void close();

 private:
  friend class WalkEntry;
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

}  // namespace quorrin::platform
