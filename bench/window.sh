#!/usr/bin/env bash
# The window under a virtual display: first paint (median of five starts)
# beside the floor (the same window showing a one-line page through the
# same scheme, median of five), memory (PSS of the program and its web
# processes) after start and after a conversation of 500 messages against
# the fake chat server, the time to switch back to that conversation,
# events per second through the window, and Emit-to-handler latency.
set -euo pipefail
build=${1:-build-bench}
cd "$(dirname "$0")/.."
root=$PWD
case "$build" in /*) ;; *) build="$root/$build" ;; esac
bin="$build/quorrin"
fake="$build/bench/tools/bench_fake_chat_server"
for tool in xvfb-run dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "window bench: $tool is missing (make bootstrap)"; exit 0; }
done
[ -x "$bin" ] && [ -x "$fake" ] || { echo "window bench: build $build first"; exit 1; }

work=$(mktemp -d)
fake_pid=""
cleanup() {
  if [ -n "$fake_pid" ]; then kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

turns=${WINDOW_BENCH_TURNS:-250}
python3 - "$work/script.json" "$turns" <<'PY'
import json, sys
path, turns = sys.argv[1], int(sys.argv[2])
body = ("This function walks the tree, collects every file that matches the pattern "
        "and returns them sorted by path. 它会跳过隐藏目录。 ") * 3
replies = [{"text": f"{body}Answer {i} ends here.", "pieces": 12, "usage": [900 + i, 60, 960 + i]}
           for i in range(1, turns + 1)]
json.dump({"replies": replies}, open(path, "w"))
PY
"$fake" --script "$work/script.json" > "$work/fake.out" &
fake_pid=$!
for _ in $(seq 100); do [ -s "$work/fake.out" ] && break; sleep 0.05; done
base=$(head -1 "$work/fake.out")
cat > "$work/prelude.js" <<JS
if (!localStorage.getItem("mirelko.settings.v1"))
  localStorage.setItem("mirelko.settings.v1", JSON.stringify({baseURL: "$base", apiKey: "bench-key", model: "bench-model", stream: true, theme: "dark"}));
JS

# The floor page has no script of its own: the prelude says it is ready
# once it has painted.
cat > "$work/floor.js" <<'JS'
addEventListener("load", () => requestAnimationFrame(() => setTimeout(() =>
  window.webkit.messageHandlers.quorrin.postMessage({ op: "__ready", args: [] }), 0)));
JS

run() {  # run <arg-json> <home> [floor]
  mkdir -p "$2/ws"
  local prelude="$work/prelude.js" floor=""
  if [ "${3:-}" = floor ]; then prelude="$work/floor.js"; floor=1; fi
  (cd "$2/ws" && env ${floor:+QUORRIN_WINDOW_FLOOR=1} HOME="$2" XDG_CONFIG_HOME="$2/config" XDG_DATA_HOME="$2/data" \
    XDG_CACHE_HOME="$2/cache" WAYLAND_DISPLAY= GDK_BACKEND=x11 \
    QUORRIN_WINDOW_SCRIPT="$root/bench/window_bench.js" QUORRIN_WINDOW_PRELUDE="$prelude" \
    QUORRIN_WINDOW_SCRIPT_ARG="$1" \
    dbus-run-session -- xvfb-run -a -s "-screen 0 1400x900x24" "$bin" 2>/dev/null | { grep '^{' || echo '{"firstPaintMs": null}'; } | tail -1)
}

paint() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])["firstPaintMs"] or "")' "$1"; }
# The first start fills the caches of a fresh home; the others start warm.
# Floor and page alternate, so that a change in the machine's load falls on both.
run '{"quick": true}' "$work/warm" >/dev/null
run '{"quick": true}' "$work/floorhome" floor >/dev/null
firsts=()
floors=()
for i in 1 2 3 4 5; do
  f=$(run '{"quick": true}' "$work/floorhome" floor)
  floors+=("$(paint "$f")")
  echo "floor $i: $f"
  r=$(run '{"quick": true}' "$work/warm")
  firsts+=("$(paint "$r")")
  echo "start $i: $r"
  echo "$r" >> "$work/starts.jsonl"
done
median() { sort -n | grep . | awk '{ v[NR] = $1 } END { print NR ? v[int((NR + 1) / 2)] : "?" }'; }
floor=$(printf '%s\n' "${floors[@]}" | median)
first=$(printf '%s\n' "${firsts[@]}" | median)
echo "floor first paint, median of 5 (ms): $floor"
echo "first paint, median of 5 (ms): $first ($(python3 -c "print(round($first / $floor, 2))" 2>/dev/null || echo '?')x the floor; target <= 600 ms quiet and <= 1.3x the floor)"
# The page's own share, step by step from its request (medians).
python3 - "$work/starts.jsonl" <<'PY'
import json, statistics, sys
steps = {}
for line in open(sys.argv[1]):
    try:
        p = json.loads(line).get("phases") or {}
    except ValueError:
        continue
    if p.get("navigation") is None:
        continue
    for k, v in p.items():
        if v is not None and k != "navigation":
            steps.setdefault(k, []).append(v - p["navigation"])
if steps:
    order = sorted(steps, key=lambda k: statistics.median(steps[k]))
    print("page steps from its request, medians (ms): " + ", ".join(f"{k} {statistics.median(steps[k]):g}" for k in order))
PY
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# WINDOW_BENCH_TURNS=0: the starts alone.
[ "$turns" -gt 0 ] || exit 0
echo "full run ($turns turns):"
full=$(run "{\"events\": 20000, \"sparse\": 200, \"turns\": $turns}" "$work/full")
echo "$full"
# The measures with their targets, from the full run's figures.
python3 - "$full" <<'PY'
import json, sys
try:
    r = json.loads(sys.argv[1])
except ValueError:
    sys.exit(0)
def line(name, value, target):
    print(f"  {name:<44} {value if value is not None else '?'}  (target {target})")
line("PSS after start (MiB)", r.get("pssAfterStartMiB"), "<= 220")
line("PSS after the conversation / after start", r.get("pssRatio"), "<= 1.15")
line("switching back to the conversation (ms)", (r.get("switchBackMs") or {}).get("median"), "<= 300")
PY
