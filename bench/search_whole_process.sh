#!/usr/bin/env bash
# Wall time of a whole `quorrin ask` whose model asks for one grep or glob
# call, next to ripgrep and fd with their default threads on the same tree:
# the program's start, its first request, the search and the closing
# request all count. The model is a loopback server that answers the first
# request of a run with the tool call and the second with "done". The
# first row is the floor of ours: the same ask answered without a tool.
#
#   bash bench/search_whole_process.sh [binary or build tree] [tree ...]
#
# QUORRIN_BEFORE names a second binary (an earlier build) measured in the
# same run; its columns then come first. The ratio is our best wall time
# over theirs. Each glob row is followed by fd asked to read the time of
# every match as well, which glob's newest-first order needs. Trees default to /usr/include and
# the tree of bench/search_vs_ripgrep.sh when it exists.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build-bench}
[ -d "$bin" ] && bin="$bin/quorrin"  # a build tree, as scripts/run-bench.sh passes it
bin=$(realpath "$bin")
shift || true
trees=("$@")
if [ ${#trees[@]} -eq 0 ]; then
  trees=(/usr/include)
  big=${QUORRIN_SEARCH_TREE:-/tmp/quorrin-search-tree}
  [ -f "$big/.complete" ] && trees+=("$big")
fi
runs=${QUORRIN_SEARCH_RUNS:-5}
before=${QUORRIN_BEFORE:-}
[ -n "$before" ] && before=$(realpath "$before")
for tool in rg fdfind python3; do
  command -v "$tool" >/dev/null || { echo "search_whole_process: $tool not installed; skipped"; exit 0; }
done
[ -x "$bin" ] || { echo "search_whole_process: $bin not built"; exit 0; }

python3 - "$bin" "$before" "$runs" "${trees[@]}" <<'PY'
import json, os, resource, shutil, socket, statistics, subprocess, sys, threading, time

sys.path.insert(0, "bench")
from loopback_chat import read_request, send_events

binary, before, runs, trees = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
home = f"/tmp/quorrin-search-whole-{os.getpid()}"
os.makedirs(home, exist_ok=True)
env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config")
for k in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
    env.pop(k, None)

calls = {}  # scenario id -> (tool, arguments)

def sse(obj):
    return b"data: " + json.dumps(obj).encode() + b"\n\n"

def answer(path, body):
    scenario = path.split("/")[1]
    tool, args = calls[scenario]
    req = json.loads(body)
    if tool is None or any(m.get("role") == "tool" for m in req.get("messages", [])):
        return (sse({"choices": [{"delta": {"content": "done"}}]}) +
                sse({"choices": [{"delta": {}, "finish_reason": "stop"}]}) + b"data: [DONE]\n\n")
    call = {"index": 0, "id": "c1", "type": "function",
            "function": {"name": tool, "arguments": json.dumps(args)}}
    return (sse({"choices": [{"delta": {"tool_calls": [call]}}]}) +
            sse({"choices": [{"delta": {}, "finish_reason": "tool_calls"}]}) + b"data: [DONE]\n\n")

srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 0))
srv.listen(16)
port = srv.getsockname()[1]

def serve_one(conn):
    request = read_request(conn)
    if request is None:
        return conn.close()
    send_events(conn, answer(*request))

def accept_loop():
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=serve_one, args=(conn,), daemon=True).start()

threading.Thread(target=accept_loop, daemon=True).start()

def cpu_of_children():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime

# Best and median wall time, and median CPU time (user + system, all
# threads): on a loaded machine the wall time mostly measures the wait for
# a core, while the CPU time shows the work done.
def best_and_median(cmd, cmd_env, cwd):
    subprocess.run(cmd, env=cmd_env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)  # warm-up
    times, cpu = [], []
    for _ in range(runs):
        c0 = cpu_of_children()
        start = time.perf_counter()
        subprocess.run(cmd, env=cmd_env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append((time.perf_counter() - start) * 1000)
        cpu.append((cpu_of_children() - c0) * 1000)
    return min(times), statistics.median(times), statistics.median(cpu)

def ours(program, tree, tool, args):
    scenario = str(len(calls))
    calls[scenario] = (tool, args)
    ask_env = dict(env, AGENT_BASE_URL=f"http://127.0.0.1:{port}/{scenario}/v1", AGENT_API_KEY="k",
                   AGENT_MODEL="m")
    # Once with the steps shown, to be sure the search ran and answered.
    shown = subprocess.run([program, "--verbose", "ask", "go"], env=ask_env, cwd=tree, capture_output=True, text=True)
    if (tool and tool not in shown.stderr) or shown.stdout.strip() != "done":
        print(f"  ({program} {tool} did not run as planned: {shown.stderr.strip()[:200]!r})")
    return best_and_median([program, "--quiet", "ask", "go"], ask_env, tree)

print(f"load: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f} "
      f"on {os.cpu_count()} cores; best and median of {runs} runs, ms; target: ratio <= 1.0")
cols = ((["before best", "before med", "before cpu"] if before else []) +
        ["ours best", "ours med", "ours cpu", "theirs best", "theirs med", "theirs cpu"])
print(f"{'search':<40}" + "".join(f"{c:>12}" for c in cols) + f"{'ratio':>7}")
searches = [
    ("grep", {"pattern": "rare_marker_QZX42"}, ["rg", "--no-ignore", "-n", "-e", "rare_marker_QZX42"]),
    ("grep", {"pattern": "struct\\s+\\w+_zq\\b"}, ["rg", "--no-ignore", "-n", "-e", "struct\\s+\\w+_zq\\b"]),
    ("grep", {"pattern": "PATH_MAX"}, ["rg", "--no-ignore", "-n", "-e", "PATH_MAX"]),
    ("glob", {"pattern": "*.h"}, ["fdfind", "--no-ignore", "-g", "*.h"]),
    ("glob", {"pattern": "**/*.txt"}, ["fdfind", "--no-ignore", "-g", "*.txt"]),
]
# glob lists newest first, so it reads the time of every match, which fd
# does not; fd asked to filter on the time (a date far ahead) reads it too.
# That row shows the same work on both sides.
TIMED = ["--changed-before", "2100-01-01 00:00:00"]
# The floor of our rows: start, one request answered at once, exit.
row = []
if before:
    row += ours(before, home, None, None)
row += ours(binary, home, None, None)
print(f"{'no tool call (our floor)':<40}" + "".join(f"{v:>12.1f}" for v in row))
for tree in trees:
    for tool, args, theirs in searches:
        row = []
        if before:
            row += ours(before, tree, tool, args)
        mine = ours(binary, tree, tool, args)
        theirs_row = best_and_median(theirs + ["."], env, tree)
        row += list(mine) + list(theirs_row)
        label = f"{tool} {args['pattern']} in {tree}"
        print(f"{label[:39]:<40}" + "".join(f"{v:>12.1f}" for v in row) +
              f"{mine[0] / max(theirs_row[0], 0.001):>7.2f}", flush=True)
        if tool == "glob":
            timed = best_and_median(theirs + TIMED + ["."], env, tree)
            print(f"{'  fdfind reading each time':<40}" + " " * (12 * (len(cols) - 3)) +
                  "".join(f"{v:>12.1f}" for v in timed) + f"{mine[0] / max(timed[0], 0.001):>7.2f}", flush=True)
shutil.rmtree(home, ignore_errors=True)
PY
