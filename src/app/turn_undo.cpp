/*
 * Records what undoing a turn's file changes needs, and undoes them. SnapshotTurn keeps each
 * changed file's original content, within per-file and per-turn byte limits, plus a fingerprint of
 * the file as the turn left it. UndoTurn refuses unless every file is in the workspace, had its
 * original kept and still matches that fingerprint; only then does it write originals back or
 * delete created files. TurnUndoStore keeps recent records under a lock, bounded by count and
 * total kept bytes.
 */
#include "app/turn_undo.hpp"

#include <errno.h>

#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "platform/digest.hpp"
#include "tools/files/file_ops.hpp"
#include "tools/policy.hpp"
#include "util/files.hpp"

namespace quorrin::app {

namespace {

// What a content is compared by: its digest, or the bytes themselves when
// no digest can be made (the crypto library is missing), so a changed file
// is never taken for an unchanged one.
std::string fingerprint(const std::string& bytes) {
  if (auto d = platform::Sha256Hex(bytes)) return *d;
  // The prefix keeps raw bytes from ever equalling a hex digest.
  return "bytes:" + bytes;
}

size_t kept_bytes(const TurnRecord& r) {
  size_t n = 0;
  // Only stored originals count; created files and dropped originals add nothing.
  for (const auto& f : r.files) n += f.before ? f.before->size() : 0;
  return n;
}

Error refusal(const std::string& text) { return Error(text + "，没有撤销任何文件"); }

}  // namespace

TurnRecord SnapshotTurn(const std::string& id, const tools::ChangeLog& log,
                        const std::vector<tools::FileChange>& changes) {
  TurnRecord r;
  r.id = id;
  // The budget is shared by all of the turn's files in order: once earlier originals use it up,
  // later ones are marked not kept.
  size_t budget = TurnUndoStore::kMaxTurnBytes;
  for (const auto& c : changes) {
    TurnFile f;
    f.path = c.path;
    f.display = c.display.empty() ? c.path : c.display;
    if (log.WasCreated(c.path)) {
      f.before = std::nullopt;
    } else if (auto original = log.Original(c.path);
               original && original->size() <= TurnUndoStore::kMaxFileBytes && original->size() <= budget) {
      budget -= original->size();
      f.before = std::move(original);
    } else {
      f.kept = false;
    }
    // An error result means the file could not be read; a successful empty optional means it no
    // longer exists, and afterDigest then stays empty.
    if (auto now = tools::files::read_if_exists(c.path); now && *now) {
      f.afterDigest = fingerprint(**now);
    } else if (!now) {
      // Unreadable now: nothing can show that it is still what the turn left.
      f.kept = false;
      f.before.reset();
    }
    r.files.push_back(std::move(f));
  }
  return r;
}

Result<std::vector<std::string>> UndoTurn(const TurnRecord& record, const tools::Policy& policy) {
  // Every file is checked before any is written.
  for (const auto& f : record.files) {
    if (!policy.CheckPath(f.path)) return fail(refusal(fmt::format("「{}」不在工作区内", f.display)));
    if (!f.kept) return fail(refusal(fmt::format("「{}」修改前的内容太大或没有记录，无法撤销", f.display)));
    auto now = tools::files::read_if_exists(f.path);
    if (!now) return fail(Error::wrap(fmt::format("读取「{}」失败，没有撤销任何文件", f.display), now.error()));
    std::optional<std::string> digest;
    if (*now) digest = fingerprint(**now);
    // Two empty fingerprints compare equal, so a file the turn deleted that is still absent passes
    // this check.
    if (digest != f.afterDigest) return fail(refusal(fmt::format("「{}」在这一轮之后又被修改过", f.display)));
  }
  std::vector<std::string> restored;
  // Earlier writes are not rolled back, so an error partway through also names the files that were
  // already restored.
  auto partial = [&restored](Error e) {
    if (restored.empty()) return e;
    std::string done;
    for (const auto& d : restored) done += (done.empty() ? "" : "、") + d;
    return Error(fmt::format("{}（已恢复：{}）", e.text(), done));
  };
  for (const auto& f : record.files) {
    // A file created and removed within the turn has nothing to undo and is not listed as
    // restored.
    if (!f.before && !f.afterDigest) continue;  // made and removed within the turn
    if (!f.before) {
      // A file that is already gone counts as removed.
      if (std::remove(f.path.c_str()) != 0 && errno != ENOENT)
        return fail(partial(Error(fmt::format("删除「{}」失败: {}", f.display, std::strerror(errno)))));
    } else if (auto st = write_file_atomic(f.path, *f.before); !st) {
      return fail(partial(Error::wrap(fmt::format("恢复「{}」失败", f.display), st.error())));
    }
    restored.push_back(f.display);
  }
  return restored;
}

void TurnUndoStore::Keep(TurnRecord record) {
  if (record.files.empty()) return;
  std::lock_guard lock(mu_);
  // Keeping the same id again replaces its older record.
  std::erase_if(turns_, [&](const TurnRecord& t) { return t.id == record.id; });
  turns_.push_back(std::move(record));
  size_t total = 0;
  for (const auto& t : turns_) total += kept_bytes(t);
  // The oldest records go first, and the newest is always kept, even when it alone passes the byte
  // limit.
  while (turns_.size() > 1 && (turns_.size() > kTurns || total > kMaxTotalBytes)) {
    total -= kept_bytes(turns_.front());
    turns_.pop_front();
  }
}

std::optional<TurnRecord> TurnUndoStore::Find(const std::string& id) const {
  std::lock_guard lock(mu_);
  for (const auto& t : turns_)
    if (t.id == id) return t;
  return std::nullopt;
}

void TurnUndoStore::Forget(const std::string& id) {
  std::lock_guard lock(mu_);
  std::erase_if(turns_, [&](const TurnRecord& t) { return t.id == id; });
}

}  // namespace quorrin::app
