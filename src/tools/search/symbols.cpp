#include "tools/search/symbols.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "platform/dir_walk.hpp"
#include "tools/policy.hpp"
#include "tools/search/collect.hpp"
#include "tools/search/tree_grep.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"

namespace quorrin::tools::search {

namespace {

constexpr size_t kHitStop = 200;

constexpr std::array<std::string_view, 22> kDefaultExtensions = {
    "go", "ts", "tsx", "js", "jsx", "py", "rs", "java", "kt", "c", "h",
    "cc", "cpp", "hpp", "cs", "rb", "php", "swift", "m", "mm", "vue", "svelte"};

struct DefinitionPattern {
  std::string_view kind;
  std::unique_ptr<RE2> re;
};

const std::vector<DefinitionPattern>& definitionPatterns() {
  static const std::vector<DefinitionPattern> patterns = [] {
    const std::pair<std::string_view, const char*> table[] = {
        {"func", R"(^\s*(?:func|fn|fn\s)\s+(?:\([^)]*\)\s*)?([A-Za-z_][A-Za-z0-9_]*))"},
        {"type", R"(^\s*(?:type|struct|enum|interface|trait|impl)\s+([A-Za-z_][A-Za-z0-9_]*))"},
        {"class", R"(^\s*(?:export\s+)?(?:default\s+)?(?:abstract\s+)?class\s+([A-Za-z_][A-Za-z0-9_]*))"},
        {"const", R"(^\s*(?:export\s+)?(?:const|let|var|final|static)\s+([A-Za-z_][A-Za-z0-9_]*))"},
        {"method", R"(^\s*(?:public|private|protected|static|async|\s)*([A-Za-z_][A-Za-z0-9_]*)\s*\([^)]*\)\s*(?:\{|=>|:))"},
        {"def", R"(^\s*def\s+([A-Za-z_][A-Za-z0-9_]*))"},
        {"func", R"(^\s*(?:pub\s+)?(?:async\s+)?fn\s+([A-Za-z_][A-Za-z0-9_]*))"},
    };
    std::vector<DefinitionPattern> out;
    for (const auto& [kind, pattern] : table) out.push_back({kind, std::make_unique<RE2>(pattern)});
    return out;
  }();
  return patterns;
}

std::string_view lastSegment(std::string_view p) {
  size_t i = p.find_last_of("/\\");
  return i == std::string_view::npos ? p : p.substr(i + 1);
}

void scanOneFile(LineSearcher& searcher, platform::InputFile& file, const std::string& path, const std::string& name,
                 const std::string& kind, bool definitions_only, std::vector<SymbolHit>& hits) {
  searcher.scan(file, [&](int64_t number, std::string_view line) {
    std::string cut = cutLine(line);
    if (!definitions_only) {
      hits.push_back(SymbolHit{path, number, trim(cut), ""});
    } else if (auto k = matchDefinition(cut, name, kind)) {
      hits.push_back(SymbolHit{path, number, trim(cut), *k});
    }
    return true;
  });
}

}  // namespace

std::optional<std::string> matchDefinition(std::string_view line, std::string_view name, std::string_view kind) {
  re2::StringPiece text(line.data(), line.size());
  for (const auto& p : definitionPatterns()) {
    re2::StringPiece declared;
    if (!RE2::PartialMatch(text, *p.re, &declared)) continue;
    if (std::string_view(declared.data(), declared.size()) != name) continue;
    if (!kind.empty() && kind != p.kind) continue;
    return std::string(p.kind);
  }
  return std::nullopt;
}

bool isSourceFile(std::string_view path, const std::vector<std::string>& extensions) {
  std::string_view seg = lastSegment(path);
  size_t dot = seg.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext = to_lower(seg.substr(dot + 1));
  if (ext.empty()) return false;
  if (extensions.empty()) {
    return std::find(kDefaultExtensions.begin(), kDefaultExtensions.end(), ext) != kDefaultExtensions.end();
  }
  for (const auto& e : extensions) {
    std::string want = to_lower(trim(e));
    if (!want.empty() && want[0] == '.') want.erase(0, 1);
    if (want == ext) return true;
  }
  return false;
}

Result<ScanResult> scanSymbols(const Policy& policy, bool definitions_only, const std::string& name,
                               const std::string& path, const std::string& kind,
                               const std::vector<std::string>& extensions) {
  std::string dir = trim(path);
  if (dir.empty()) dir = policy.Workspace();
  if (dir.empty()) return fail("no workspace set; pass a path");
  TRY_ASSIGN(std::string root, policy.CheckPath(dir));

  const std::string word = trim(name);
  const std::string want_kind = trim(to_lower(kind));
  RE2::Options opts;
  opts.set_log_errors(false);
  RE2 re("\\b" + RE2::QuoteMeta(word) + "\\b", opts);
  if (!re.ok()) return fail("invalid name: " + re.error());

  const bool confine_links = policy.Sandbox() != kDangerFullAccess;
  LineSearcher searcher(re);
  platform::InputFile input;
  ScanResult result;
  platform::walkTree(root, isSkippedDir, [&](const platform::WalkEntry& e) {
    if (!isSourceFile(e.name(), extensions)) return platform::WalkAction::Continue;
    std::string file = joinRel(root, e.rel());
    ++result.files;
    // A link may point out of the workspace; read it only where the policy
    // would let the path itself be read.
    if (e.is_symlink() && confine_links && !policy.CheckPath(file)) return platform::WalkAction::Continue;
    if (e.open(input)) {
      scanOneFile(searcher, input, file, word, want_kind, definitions_only, result.hits);
      input.close();
    }
    return result.hits.size() >= kHitStop ? platform::WalkAction::Stop : platform::WalkAction::Continue;
  });
  std::stable_sort(result.hits.begin(), result.hits.end(), [](const SymbolHit& a, const SymbolHit& b) {
    if (a.Path != b.Path) return a.Path < b.Path;
    return a.Line < b.Line;
  });
  return result;
}

std::string renderHits(std::string_view label, std::string_view name, const std::vector<SymbolHit>& hits, int files) {
  if (hits.empty()) return fmt::format("no {} of {} found (searched {} files)", label, quote(name), files);
  std::string out = fmt::format("{} {} of {} (searched {} files):\n\n", hits.size(), label, quote(name), files);
  const std::string* prev = nullptr;
  for (const auto& h : hits) {
    if (prev == nullptr || *prev != h.Path) {
      std::string shown = h.Path;
      std::replace(shown.begin(), shown.end(), '\\', '/');
      out += shown;
      out += '\n';
      prev = &h.Path;
    }
    if (!h.Kind.empty()) {
      out += fmt::format("  {}: [{}] {}\n", h.Line, h.Kind, h.Text);
    } else {
      out += fmt::format("  {}: {}\n", h.Line, h.Text);
    }
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace quorrin::tools::search
