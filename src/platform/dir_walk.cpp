// The walks over the primitives of dir_walk_<system>.cpp: one thread depth
// first, or several threads sharing a stack of directories still to read.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/dir_walk.hpp"

namespace quorrin::platform {

namespace {

std::string_view lastSegment(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  size_t i = p.rfind('/');
  if (i == std::string_view::npos || p.size() == 1) return p;
  return p.substr(i + 1);
}

void sortByName(std::vector<WalkDirEntry>& ents) {
  std::sort(ents.begin(), ents.end(), [](const WalkDirEntry& a, const WalkDirEntry& b) { return a.name < b.name; });
}

void appendSegment(std::string& rel, const std::string& name) {
  if (!rel.empty()) rel += '/';
  rel += name;
}

// What both walks do before reading any directory: a missing root, a root
// that is a file and a skipped root. Returns the root's handle when there
// is a directory to walk.
std::shared_ptr<OpenDir> startWalk(const std::string& root, SkipDir skip_dir,
                                   const std::function<void(const WalkEntry&)>& on_root_file) {
  switch (walkRootKind(root)) {
    case RootKind::Missing:
      return nullptr;
    case RootKind::File:
    case RootKind::LinkToFile: {
      WalkEntry we(&currentDir(), root.c_str(), ".", walkRootKind(root) == RootKind::LinkToFile);
      on_root_file(we);
      return nullptr;
    }
    case RootKind::Dir:
      break;
  }
  if (skip_dir(lastSegment(root))) return nullptr;
  return openWalkRoot(root);
}

class DepthFirst {
 public:
  DepthFirst(SkipDir skip_dir, const std::function<WalkAction(const WalkEntry&)>& fn) : skip_dir_(skip_dir), fn_(fn) {}

  // Returns false once the callback asked to stop.
  bool walk(OpenDir& dir, std::string& rel) {
    std::vector<WalkDirEntry> ents;
    readWalkDir(dir, ents);
    sortByName(ents);
    const size_t base_len = rel.size();
    bool go_on = true;
    for (const auto& ent : ents) {
      appendSegment(rel, ent.name);
      if (ent.kind == EntryKind::Dir) {
        if (!skip_dir_(ent.name)) {
          if (auto sub = openSubdir(dir, ent.name)) go_on = walk(*sub, rel);
        }
      } else {
        WalkEntry we(&dir, ent.name.c_str(), rel, ent.kind == EntryKind::Link);
        go_on = fn_(we) == WalkAction::Continue;
      }
      rel.resize(base_len);
      if (!go_on) break;
    }
    return go_on;
  }

 private:
  SkipDir skip_dir_;
  const std::function<WalkAction(const WalkEntry&)>& fn_;
};

// A directory still to read: its name within a parent that is kept open
// until every such child has been opened, so the child opens relative to
// the parent without a lookup of its whole path.
struct PendingDir {
  std::shared_ptr<OpenDir> parent;
  std::string name;
  std::string rel;
};

class SharedStack {
 public:
  // The next directory to read, waiting while other workers may still add
  // some; false when the walk is over.
  bool take(PendingDir& out) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return stopped_ || !stack_.empty() || busy_ == 0; });
    if (stopped_ || stack_.empty()) return false;
    out = std::move(stack_.back());
    stack_.pop_back();
    ++busy_;
    return true;
  }

  // Ends the work on one directory; when no worker is busy any more, the
  // ones waiting learn that the walk is over.
  void finish() {
    std::lock_guard lock(mu_);
    if (--busy_ == 0) cv_.notify_all();
  }

  // Adds the sub-directories of a directory as soon as they are known, so
  // that an idle worker need not wait for its files. They go on in
  // reverse, so that the first by name is taken first.
  void publish(std::vector<PendingDir>& found) {
    if (found.empty()) return;
    {
      std::lock_guard lock(mu_);
      for (auto it = found.rbegin(); it != found.rend(); ++it) stack_.push_back(std::move(*it));
    }
    if (found.size() > 1) {
      cv_.notify_all();
    } else {
      cv_.notify_one();
    }
    found.clear();
  }

  void stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
      stack_.clear();
    }
    cv_.notify_all();
    stop_flag_.store(true, std::memory_order_relaxed);
  }
  bool stopped() const { return stop_flag_.load(std::memory_order_relaxed); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<PendingDir> stack_;
  size_t busy_ = 0;
  bool stopped_ = false;
  std::atomic<bool> stop_flag_{false};
};

class ParallelWalker {
 public:
  ParallelWalker(const ParallelWalkOptions& opts,
                 const std::function<WalkAction(unsigned worker, const WalkEntry&)>& fn)
      : opts_(opts), fn_(fn) {}

  // Reads one directory: its sub-directories go to `publish` first, so that
  // other workers can take them up, then its files to the callback.
  template <typename Publish>
  void readOne(unsigned worker, OpenDir& dir, const std::string& rel, const std::shared_ptr<OpenDir>& self,
               Publish&& publish) {
    std::vector<WalkDirEntry> ents;
    readWalkDir(dir, ents);
    sortByName(ents);
    std::string path = rel;
    const size_t base_len = path.size();
    std::vector<PendingDir> found;
    for (const auto& ent : ents) {
      if (ent.kind != EntryKind::Dir) continue;
      appendSegment(path, ent.name);
      if (!opts_.skip_dir(ent.name) && (!opts_.enter_dir || opts_.enter_dir(path))) {
        found.push_back(PendingDir{self, ent.name, path});
      }
      path.resize(base_len);
    }
    publish(found);
    for (const auto& ent : ents) {
      if (ent.kind == EntryKind::Dir) continue;
      if (stack_.stopped()) return;
      appendSegment(path, ent.name);
      WalkEntry we(&dir, ent.name.c_str(), path, ent.kind == EntryKind::Link);
      if (fn_(worker, we) == WalkAction::Stop) {
        stack_.stop();
        return;
      }
      path.resize(base_len);
    }
  }

  void work(unsigned worker) {
    PendingDir next;
    while (stack_.take(next)) {
      if (opts_.cancelled && opts_.cancelled()) {
        stack_.stop();
      } else {
        std::shared_ptr<OpenDir> dir = openSubdir(*next.parent, next.name);
        next.parent.reset();  // the parent's handle closes with its last child's open
        if (dir) readOne(worker, *dir, next.rel, dir, [&](std::vector<PendingDir>& found) { stack_.publish(found); });
      }
      stack_.finish();
    }
  }

  SharedStack& stack() { return stack_; }

 private:
  const ParallelWalkOptions& opts_;
  const std::function<WalkAction(unsigned, const WalkEntry&)>& fn_;
  SharedStack stack_;
};

}  // namespace

void walkTree(const std::string& root, SkipDir skip_dir, const std::function<WalkAction(const WalkEntry&)>& on_file) {
  auto dir = startWalk(root, skip_dir, [&](const WalkEntry& e) { on_file(e); });
  if (!dir) return;
  std::string rel;
  rel.reserve(256);
  DepthFirst(skip_dir, on_file).walk(*dir, rel);
}

bool walkOrderLess(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    if (ca == cb) continue;
    if (ca == '/') return true;
    if (cb == '/') return false;
    return ca < cb;
  }
  return a.size() < b.size();
}

unsigned walkWorkers(unsigned requested) {
  if (requested > 0) return requested;
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, 16u);
}

void walkTreeParallel(const std::string& root, const ParallelWalkOptions& opts,
                      const std::function<WalkAction(unsigned worker, const WalkEntry&)>& on_file) {
  auto dir = startWalk(root, opts.skip_dir, [&](const WalkEntry& e) { on_file(0, e); });
  if (!dir) return;
  if (opts.cancelled && opts.cancelled()) return;
  ParallelWalker walker(opts, on_file);
  // The root is read on the calling thread; helpers start only when it has
  // sub-directories, so a flat directory costs no thread. They start before
  // the root's own files are looked at.
  const unsigned workers = walkWorkers(opts.workers);
  std::vector<std::thread> helpers;
  bool deeper = false;
  walker.readOne(0, *dir, "", dir, [&](std::vector<PendingDir>& found) {
    if (found.empty()) return;
    deeper = true;
    walker.stack().publish(found);
    helpers.reserve(workers - 1);
    for (unsigned w = 1; w < workers; ++w) {
      try {
        helpers.emplace_back([&walker, w] { walker.work(w); });
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the ones started do the work
      }
    }
  });
  dir.reset();
  if (deeper && !walker.stack().stopped()) walker.work(0);
  for (auto& t : helpers) t.join();
}

}  // namespace quorrin::platform
