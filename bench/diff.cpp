// Line diff and patch application at their working sizes.
//
// Peak memory is the highest live heap during one call, measured by
// counting allocations in this binary.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "tools/change_log.hpp"
#include "tools/files/diff.hpp"
#include "tools/files/files_tools.hpp"
#include "tools/files/patch.hpp"
#include "tools/observations.hpp"
#include "tools/policy.hpp"
#include "util/context.hpp"
#include "util/json.hpp"

namespace {
std::atomic<size_t> g_live{0}, g_peak{0};

void note_alloc(size_t n) {
  size_t now = g_live.fetch_add(n) + n;
  size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
}  // namespace

// Each block carries its size in front so delete can subtract it.
void* operator new(size_t n) {
  void* p = std::malloc(n + 16);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<size_t*>(p) = n;
  note_alloc(n);
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  void* base = static_cast<char*>(p) - 16;
  g_live.fetch_sub(*static_cast<size_t*>(base));
  std::free(base);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace quorrin::tools::files {
namespace {

// 4000 lines of source-like text and a version with a line changed, inserted
// or deleted every ~20 lines, the first change on line 1.
std::pair<std::string, std::string> similar_files(size_t lines) {
  std::mt19937 rng(42);
  std::string a, b;
  for (size_t i = 0; i < lines; ++i) {
    std::string line = "    value_" + std::to_string(i) + " = compute(" + std::to_string(rng() % 1000) + ");\n";
    a += line;
    switch (i % 20 == 0 ? rng() % 3 : 3) {
      case 0:
        b += "    changed_" + std::to_string(i) + "();\n";
        break;
      case 1:
        b += line + "    inserted();\n";
        break;
      case 2:
        break;  // deleted
      default:
        b += line;
    }
  }
  // Keep both at exactly `lines` lines so the full diff is used.
  auto cut = [lines](std::string s) {
    size_t pos = 0;
    for (size_t k = 0; k < lines && pos != std::string::npos; ++k) pos = s.find('\n', pos) + 1;
    return s.substr(0, pos);
  };
  return {a, cut(b)};
}

// Unrelated files over a small vocabulary: the worst case for the walk.
std::pair<std::string, std::string> unrelated_files(size_t lines) {
  std::mt19937 rng(7);
  std::string a, b;
  for (size_t i = 0; i < lines; ++i) {
    a += "tok" + std::to_string(rng() % 50) + "\n";
    b += "tok" + std::to_string(rng() % 50) + "\n";
  }
  return {a, b};
}

void run_diff(benchmark::State& state, const std::string& a, const std::string& b) {
  size_t peak = 0;
  size_t preview = 0;
  for (auto _ : state) {
    size_t before = g_live.load();
    g_peak.store(before);
    auto d = diffLines(a, b, 3);
    benchmark::DoNotOptimize(d.data());
    preview = d.size();
    peak = std::max(peak, g_peak.load() - before);
  }
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  state.counters["preview_lines"] = static_cast<double>(preview);
}

void BM_DiffLines4000Similar(benchmark::State& state) {
  auto [a, b] = similar_files(4000);
  run_diff(state, a, b);
}
BENCHMARK(BM_DiffLines4000Similar)->Unit(benchmark::kMillisecond);

void BM_DiffLines4000Unrelated(benchmark::State& state) {
  auto [a, b] = unrelated_files(4000);
  run_diff(state, a, b);
}
BENCHMARK(BM_DiffLines4000Unrelated)->Unit(benchmark::kMillisecond);

void BM_DiffLines5000Coarse(benchmark::State& state) {
  auto [a, b] = similar_files(5000);
  run_diff(state, a, b);
}
BENCHMARK(BM_DiffLines5000Coarse)->Unit(benchmark::kMillisecond);

// A 20000-line file and a patch of 200 hunks, one changed line every 100
// lines with three lines of context, as diff -u writes it.
struct PatchCase {
  std::string content;
  std::string patch;
};

PatchCase patch_case() {
  PatchCase c;
  std::vector<std::string> lines;
  for (int i = 0; i < 20000; ++i) lines.push_back("line " + std::to_string(i) + " of the big file");
  for (const auto& l : lines) c.content += l + "\n";
  c.patch = "--- a/big.txt\n+++ b/big.txt\n";
  for (int h = 0; h < 200; ++h) {
    int at = h * 100 + 50;
    c.patch += "@@ -" + std::to_string(at - 2) + ",7 +" + std::to_string(at - 2) + ",7 @@\n";
    for (int k = at - 3; k < at; ++k) c.patch += " " + lines[static_cast<size_t>(k)] + "\n";
    c.patch += "-" + lines[static_cast<size_t>(at)] + "\n+" + lines[static_cast<size_t>(at)] + " (patched)\n";
    for (int k = at + 1; k <= at + 3; ++k) c.patch += " " + lines[static_cast<size_t>(k)] + "\n";
  }
  return c;
}

void BM_ApplyHunks200On20000(benchmark::State& state) {
  auto c = patch_case();
  auto files = splitPatchFiles(c.patch);
  for (auto _ : state) {
    auto r = applyHunks(c.content, files[0].hunks);
    if (!r) state.SkipWithError(r.error().what());
    benchmark::DoNotOptimize(r->data());
  }
}
BENCHMARK(BM_ApplyHunks200On20000)->Unit(benchmark::kMillisecond);

// The whole tool: argument decoding, read-before-write check, hunks, atomic
// write with fsync, change log with the coarse preview.
void BM_ApplyPatchTool200On20000(benchmark::State& state) {
  auto c = patch_case();
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "qbench_XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  auto policy = NewPolicy(tmpl);
  auto obs = std::make_shared<Observations>();
  auto log = std::make_shared<ChangeLog>();
  Tool tool = MakeApplyPatchTool(policy, obs, log);
  const std::string path = tmpl + "/big.txt";
  const std::string raw = dump_json(Json{{"patch", c.patch}});
  auto ctx = Context::background();
  size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::ofstream f(path, std::ios::binary | std::ios::trunc);
      f << c.content;
    }
    obs->record(path, c.content);
    log->Reset();
    size_t before = g_live.load();
    g_peak.store(before);
    state.ResumeTiming();
    auto r = tool.Run(ctx, raw);
    if (r.error) state.SkipWithError(r.error->what());
    peak = std::max(peak, g_peak.load() - before);
  }
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  fs::remove_all(tmpl);
}
BENCHMARK(BM_ApplyPatchTool200On20000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorrin::tools::files

BENCHMARK_MAIN();
