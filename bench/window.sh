#!/usr/bin/env bash
# The window under a virtual display: first paint (median of five starts),
# memory (PSS of the program and its web processes) after start and after a
# conversation of 200 messages against the fake chat server, events per
# second through the window, and Emit-to-handler latency.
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

turns=100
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

run() {  # run <arg-json> <home>
  mkdir -p "$2/ws"
  (cd "$2/ws" && HOME="$2" XDG_CONFIG_HOME="$2/config" XDG_DATA_HOME="$2/data" XDG_CACHE_HOME="$2/cache" \
    WAYLAND_DISPLAY= GDK_BACKEND=x11 \
    QUORRIN_WINDOW_SCRIPT="$root/bench/window_bench.js" QUORRIN_WINDOW_PRELUDE="$work/prelude.js" \
    QUORRIN_WINDOW_SCRIPT_ARG="$1" \
    dbus-run-session -- xvfb-run -a -s "-screen 0 1400x900x24" "$bin" 2>/dev/null | grep '^{' | tail -1)
}

firsts=()
# The first start fills the caches of a fresh home; the others start warm.
for i in 1 2 3 4 5; do
  r=$(run '{"quick": true}' "$work/warm")
  firsts+=("$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["firstPaintMs"])' "$r")")
  echo "start $i: $r"
done
echo "first paint, median of 5 (ms): $(printf '%s\n' "${firsts[@]}" | sort -n | sed -n 3p)"
echo "full run ($turns turns):"
run "{\"events\": 20000, \"sparse\": 200, \"turns\": $turns}" "$work/full"
