#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang in a tree of their own and runs
# each for FUZZ_SECONDS (default 60). The committed seeds (fuzz/corpus/<name>)
# are copied into a working corpus in the tree, so a run never changes
# them. A crash leaves its input in <tree>/fuzz-artifacts/<name>/ and makes
# the script fail; turn it into a regression case of the ordinary tests.
#
#   scripts/fuzz.sh [tree] [harness ...]      (harness: args, sse, ...)
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build-fuzz}
shift || true
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-$(nproc)}

CC=clang-14 CXX=clang++-14 cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORRIN_FUZZ=ON -DQUORRIN_TESTS=OFF -DQUORRIN_BENCH=OFF
cmake --build "$tree" -j "$jobs" --target fuzz_all

if [ $# -gt 0 ]; then
  names=("$@")
else
  names=()
  for f in fuzz/*.cpp; do names+=("$(basename "$f" .cpp)"); done
fi

status=0
summary=()
for name in "${names[@]}"; do
  bin="$tree/fuzz/fuzz_$name"
  [ -x "$bin" ] || { echo "fuzz: no harness $name" >&2; status=1; continue; }
  work="$tree/fuzz-corpus/$name"
  artifacts="$tree/fuzz-artifacts/$name/"
  mkdir -p "$work" "$artifacts"
  cp -n fuzz/corpus/"$name"/* "$work"/ 2>/dev/null || true
  dict=()
  [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
  log="$tree/fuzz-$name.log"
  echo "fuzz: $name for ${seconds}s"
  if "$bin" "$work" "${dict[@]}" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
      -artifact_prefix="$artifacts" -print_final_stats=1 >"$log" 2>&1; then
    result=clean
  else
    result="FAILED (see $log, input in $artifacts)"
    status=1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  summary+=("$(printf '%-16s %12s runs  %s' "$name" "$runs" "$result")")
done
printf '%s\n' "${summary[@]}"
exit $status
