// The directory walk and raw file input under glob, grep and the symbol
// search: one pass over the tree with directory handles, entry types taken
// from the directory listing so that only the entries a caller asks about
// are examined further. The walks themselves (dir_walk.cpp) are the same on
// every system; a system supplies the primitives at the end of this file
// (open a directory, list it, look at or open one entry) in
// dir_walk_<system>.cpp.
#pragma once

#include <cstddef>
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
  // without a lookup of the whole path). Only a regular file opens: a FIFO,
  // socket or device gives false, without blocking. The opened file's
  // information goes to `info` when given (for an entry that is no link,
  // what lstat() would tell, without asking again).
  bool open(InputFile& file, FileInfo* info = nullptr) const;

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

// Whether walkTree meets the entry at `a` before the one at `b` (paths
// relative to the root, '/'-separated): byte order taken one path segment
// at a time, so "a/x" comes before "a-b".
bool walkOrderLess(std::string_view a, std::string_view b);

struct ParallelWalkOptions {
  SkipDir skip_dir = nullptr;
  // Asked for every directory below the root that skip_dir lets through,
  // with its path relative to the root; false leaves it out. May be called
  // from any worker at once.
  std::function<bool(std::string_view rel)> enter_dir;
  // Polled before each directory is read; true ends the walk early.
  std::function<bool()> cancelled;
  // Workers; 0 means one per core (see walkWorkers).
  unsigned workers = 0;
};

// The number of workers a parallel walk asked for `requested` runs:
// `requested` itself, or for 0 one per core, at most 16.
unsigned walkWorkers(unsigned requested);

// The entries walkTree would report, found by several threads at once from
// a shared stack of directories: a thread that runs out of work takes the
// next directory another thread put there. `on_file(worker, entry)` is
// called from worker threads numbered 0 .. walkWorkers(workers) - 1, one
// call at a time per worker, in no particular order across directories
// (callers that promise an order sort by walkOrderLess); worker 0 is the
// calling thread. Stop from any call ends the walk for every worker: calls
// already under way finish, no new directory is read.
void walkTreeParallel(const std::string& root, const ParallelWalkOptions& opts,
                      const std::function<WalkAction(unsigned worker, const WalkEntry&)>& on_file);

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

  // As WalkEntry::open: regular files only, never blocking.
  bool open(const std::string& path);
  // Bytes read (0 at the end), or -1 on a read failure.
  int64_t read(char* buf, size_t n);
  // The size the file had when it was opened: a reader that has that many
  // bytes need not ask for the end.
  int64_t size() const;
  void close();

  struct Handle;  // the system's, in dir_walk_<system>.cpp

 private:
  friend class WalkEntry;
  std::unique_ptr<Handle> handle_;
};

// The primitives a system supplies for the walks.
enum class EntryKind : uint8_t { Dir, Link, Other };

struct WalkDirEntry {
  std::string name;
  EntryKind kind = EntryKind::Other;
};

enum class RootKind : uint8_t { Missing, Dir, File, LinkToFile };

// What `root` names, following links (LinkToFile: a link to anything but
// a directory).
RootKind walkRootKind(const std::string& root);
// An open directory: the root by its path, a sub-directory by its name
// within its parent (a link is not followed). Null when it cannot be
// opened. The handle closes when the last reference goes.
std::shared_ptr<OpenDir> openWalkRoot(const std::string& path);
std::shared_ptr<OpenDir> openSubdir(const OpenDir& parent, const std::string& name);
// The directory that relative names resolve against when the root is a
// file: the process's current directory.
const OpenDir& currentDir();
// The entries of an open directory, unsorted, without "." and "..": each
// with its kind, an entry whose kind cannot be found left out. Read once
// per handle.
void readWalkDir(OpenDir& dir, std::vector<WalkDirEntry>& out);

}  // namespace quorrin::platform
