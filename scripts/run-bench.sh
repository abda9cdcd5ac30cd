#!/usr/bin/env bash
# Runs every benchmark binary of a build tree.
set -euo pipefail
build=${1:-build-bench}
cd "$(dirname "$0")/.."
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
echo "== start-up"
bash scripts/bench-startup.sh "$build"
for s in bench/*.sh; do
  [ -f "$s" ] || continue
  echo "== $(basename "$s")"
  bash "$s" "$build"
done
