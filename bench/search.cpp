// Speed of the looking-around tools.
//
//   bench_search                         Google Benchmark runs on a generated tree
//   bench_search grep <root> <pattern>   one grep through the registry, output to stdout
//   bench_search glob <root> <pattern>   one glob through the registry
//   bench_search gen <dir> <count>       writes <count> small text files under <dir>
//
// The single-run forms let bench/search_vs_ripgrep.sh time our tools next to
// ripgrep and fd on the same tree.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "tools/builtin/builtin.hpp"
#include "tools/policy.hpp"
#include "tools/registry.hpp"
#include "util/json.hpp"

namespace {

using quorrin::Context;
using quorrin::Json;
using quorrin::tools::NewPolicy;
using quorrin::tools::Registry;

const char* const kWords[] = {"alpha", "beta",   "gamma", "delta", "value", "return", "struct", "buffer",
                              "index", "config", "parse", "write", "token", "stream", "handle", "result"};

// `count` files of 10-40 short lines in directories of 100, with one line in
// every 10000th file carrying a rare marker for the rare-literal search.
void generate(const std::string& dir, int count) {
  std::mt19937 rng(42);
  std::string text;
  for (int i = 0; i < count; ++i) {
    std::string sub = dir + "/d" + std::to_string(i / 100);
    if (i % 100 == 0) std::filesystem::create_directories(sub);
    text.clear();
    int lines = 10 + static_cast<int>(rng() % 31);
    for (int l = 0; l < lines; ++l) {
      int words = 3 + static_cast<int>(rng() % 8);
      if (l % 4 == 0) text += "    ";
      for (int w = 0; w < words; ++w) {
        if (w) text += ' ';
        text += kWords[rng() % 16];
        if (rng() % 5 == 0) text += "_" + std::to_string(rng() % 1000);
      }
      text += '\n';
    }
    if (i % 10000 == 7) text += "    rare_marker_QZX42 in file " + std::to_string(i) + "\n";
    std::ofstream(sub + "/f" + std::to_string(i) + ".txt", std::ios::binary) << text;
  }
}

int runOnce(const std::string& tool, const std::string& root, const std::string& pattern) {
  auto policy = NewPolicy(root);
  Registry reg(policy, nullptr);
  quorrin::tools::builtin::RegisterAll(reg);
  Json args = {{"pattern", pattern}};
  auto r = reg.Resolve(Context::background(), tool, quorrin::dump_json(args));
  if (r.error) {
    std::cerr << r.error->text() << "\n";
    return 1;
  }
  std::fwrite(r.output.data(), 1, r.output.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

const std::string& benchTree() {
  static const std::string dir = [] {
    std::string d = std::filesystem::temp_directory_path().string() + "/quorrin-bench-search-small";
    if (!std::filesystem::exists(d + "/.done")) {
      std::filesystem::remove_all(d);
      generate(d, 5000);
      std::ofstream(d + "/.done") << "";
    }
    return d;
  }();
  return dir;
}

void BM_Tool(benchmark::State& state, const char* tool, const char* args) {
  auto policy = NewPolicy(benchTree());
  Registry reg(policy, nullptr);
  quorrin::tools::builtin::RegisterAll(reg);
  for (auto _ : state) {
    auto r = reg.Resolve(Context::background(), tool, args);
    benchmark::DoNotOptimize(r.output);
    if (r.error) state.SkipWithError(r.error->text().c_str());
  }
  state.SetItemsProcessed(state.iterations() * 5000);
}

BENCHMARK_CAPTURE(BM_Tool, grep_rare_literal, "grep", R"({"pattern":"rare_marker_QZX42"})")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tool, grep_rare_regex, "grep", R"({"pattern":"handle_9[0-9]{2} token"})")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tool, grep_common_stops_early, "grep", R"({"pattern":"stream"})")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tool, glob_base_name, "glob", R"({"pattern":"f4*.txt"})")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tool, find_references, "find_references", R"({"name":"rare_marker_QZX42","extensions":["txt"]})")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2) {
    std::string cmd = argv[1];
    if ((cmd == "grep" || cmd == "glob") && argc == 4) return runOnce(cmd, argv[2], argv[3]);
    if (cmd == "gen" && argc == 4) {
      generate(argv[2], std::atoi(argv[3]));
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
