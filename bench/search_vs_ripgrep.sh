#!/usr/bin/env bash
# Wall time of our grep and glob (through the registry, one process per
# search) next to ripgrep and fd with their default threads on the same
# large tree:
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

# "wall cpu" in milliseconds: the best of `runs` runs (after one warm-up
# run) for each. CPU time (user + system) is shown too because on a busy
# machine wall time mostly measures the wait for a core.
measure() {
  "$@" >/dev/null 2>&1 || true
  local best_wall="" best_cpu="" out wall cpu
  for _ in $(seq "$runs"); do
    out=$( { TIMEFORMAT='%R %U %S'; time "$@" >/dev/null 2>&1; } 2>&1 | tail -1 ) || true
    wall=$(awk '{ printf "%d", $1 * 1000 }' <<<"$out")
    cpu=$(awk '{ printf "%d", ($2 + $3) * 1000 }' <<<"$out")
    if [ -z "$best_wall" ] || [ "$wall" -lt "$best_wall" ]; then best_wall=$wall; fi
    if [ -z "$best_cpu" ] || [ "$cpu" -lt "$best_cpu" ]; then best_cpu=$cpu; fi
  done
  echo "$best_wall $best_cpu"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b <= 0) b = 1; printf "%.2f", a / b }'; }

printf '%-34s %9s %9s %6s %9s %9s %6s\n' "search" "ours" "theirs" "wall" "ours" "theirs" "cpu"
printf '%-34s %9s %9s %6s %9s %9s %6s\n' "" "wall ms" "wall ms" "ratio" "cpu ms" "cpu ms" "ratio"
compare() {
  local label=$1
  shift
  local -a ours=() theirs=()
  while [ "$1" != "--" ]; do ours+=("$1"); shift; done
  shift
  theirs=("$@")
  read -r ow oc < <(measure "${ours[@]}")
  read -r tw tc < <(measure "${theirs[@]}")
  printf '%-34s %9s %9s %6s %9s %9s %6s\n' "$label" "$ow" "$tw" "$(ratio "$ow" "$tw")" "$oc" "$tc" "$(ratio "$oc" "$tc")"
}

grep_vs_rg() {
  compare "grep $1" "$bin" grep "$tree" "$2" -- rg --no-ignore -n -e "$2" "$tree"
}
grep_vs_rg "rare literal" 'rare_marker_QZX42'
grep_vs_rg "regex, literal prefix" 'handle_9[0-9]{2} tok[a-z]n_99'
grep_vs_rg "regex, inner literal" '[A-Z]{2}X[0-9]{2} in file'
grep_vs_rg "regex, word classes" 'struct\s+\w+_zq\b'
compare "glob *.h" "$bin" glob "$tree" '*.h' -- fdfind --no-ignore -g '*.h' "$tree"
compare "glob **/*.txt" "$bin" glob "$tree" '**/*.txt' -- fdfind --no-ignore -g '*.txt' "$tree"
