#!/usr/bin/env bash
# Wall time of our grep and glob (through the registry, one process per
# search) next to single-threaded ripgrep and fd on the same large tree:
# a copy of /usr/include and /usr/share/doc plus 100 000 generated small
# files. The tree is built once under /tmp and reused.
#
#   bash bench/search_vs_ripgrep.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
bin="$build/bench/bench_search"
tree=${QUORRIN_SEARCH_TREE:-/tmp/quorrin-search-tree}
runs=${QUORRIN_SEARCH_RUNS:-3}

for tool in rg fdfind; do
  command -v "$tool" >/dev/null || { echo "search_vs_ripgrep: $tool not installed; skipped"; exit 0; }
done
if [ ! -x "$bin" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORRIN_BENCH=ON >/dev/null
  cmake --build "$build" --target bench_search
fi

if [ ! -f "$tree/.complete" ]; then
  echo "building the tree in $tree ..."
  rm -rf "$tree"
  mkdir -p "$tree"
  cp -a /usr/include "$tree/include"
  cp -a /usr/share/doc "$tree/doc" 2>/dev/null || true
  "$bin" gen "$tree/generated" 100000
  touch "$tree/.complete"
fi
files=$(find "$tree" -type f | wc -l)
echo "tree: $tree ($files files, $(du -sh "$tree" | cut -f1))"

# Best wall time in milliseconds of `runs` runs (after one warm-up run).
best_ms() {
  "$@" >/dev/null 2>&1 || true
  local best=""
  for _ in $(seq "$runs"); do
    local t0 t1 ms
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    t1=$(date +%s%N)
    ms=$(( (t1 - t0) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b <= 0) b = 1; printf "%.2f", a / b }'; }

printf '%-28s %10s %10s %8s\n' "search" "ours ms" "theirs ms" "ratio"
compare() {
  local label=$1 ours_ms theirs_ms
  shift
  local -a ours=() theirs=()
  while [ "$1" != "--" ]; do ours+=("$1"); shift; done
  shift
  theirs=("$@")
  ours_ms=$(best_ms "${ours[@]}")
  theirs_ms=$(best_ms "${theirs[@]}")
  printf '%-28s %10s %10s %8s\n' "$label" "$ours_ms" "$theirs_ms" "$(ratio "$ours_ms" "$theirs_ms")"
}

compare "grep rare literal vs rg" "$bin" grep "$tree" 'rare_marker_QZX42' -- \
  rg --no-ignore -j1 -n -e 'rare_marker_QZX42' "$tree"
compare "grep regex vs rg" "$bin" grep "$tree" 'handle_9[0-9]{2} tok[a-z]n' -- \
  rg --no-ignore -j1 -n -e 'handle_9[0-9]{2} tok[a-z]n' "$tree"
compare "grep rare C regex vs rg" "$bin" grep "$tree" '__attribute__\(\(__nonnull__ \(1, 2, 3, 4' -- \
  rg --no-ignore -j1 -n -e '__attribute__\(\(__nonnull__ \(1, 2, 3, 4' "$tree"
compare "glob *.h vs fd" "$bin" glob "$tree" '*.h' -- \
  fdfind --no-ignore -j1 -g '*.h' "$tree"
compare "glob **/*.txt vs fd" "$bin" glob "$tree" '**/*.txt' -- \
  fdfind --no-ignore -j1 -g '*.txt' "$tree"
