#!/usr/bin/env bash
# Start-up cost of the program, printed (nothing is asserted):
#   quorrin version   CPU time, instructions, peak memory, libraries mapped
#                     and the loader's relocations;
#   quorrin ask       time from start to its first request reaching a local
#                     chat server;
#   quorrin serve     time from start to listening, and from listening to the
#                     first answered /api/call.
# The machine may be shared and loaded: task-clock counts this process's CPU
# time only, and the instruction count (valgrind) does not depend on the load.
set -euo pipefail
build=${1:-build-bench}
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
cd "$(dirname "$0")/.."
bin="$(pwd)/$build/quorrin"
[ -x "$bin" ] || { echo "startup: $build/quorrin not built"; exit 0; }

runs=20
echo "quorrin version, $runs runs:"
if command -v perf >/dev/null; then
  { perf stat -r "$runs" -x, -e task-clock "$bin" version 2>&1 >/dev/null || true; } |
    awk -F, '/task-clock/ { printf "  CPU time (task-clock)     %.2f ms (+- %s)\n", $1, $4 }'
else
  user_sys=0
  for _ in $(seq "$runs"); do
    t=$({ /usr/bin/time -f "%U %S" "$bin" version >/dev/null; } 2>&1)
    user_sys=$(awk -v a="$user_sys" -v t="$t" 'BEGIN { split(t, p, " "); print a + p[1] + p[2] }')
  done
  awk -v s="$user_sys" -v n="$runs" 'BEGIN { printf "  CPU time (user+sys)       %.1f ms\n", s * 1000 / n }'
fi
if command -v valgrind >/dev/null; then
  { valgrind --tool=lackey --basic-counts=yes "$bin" version 2>&1 >/dev/null || true; } |
    awk '/guest instrs:/ { gsub(",", "", $4); printf "  instructions              %.2f M (loader included)\n", $4 / 1e6 }'
fi
rss=$({ /usr/bin/time -f "%M" "$bin" version >/dev/null; } 2>&1 | tail -1)
echo "  peak RSS                  ${rss} KiB"
libs=$({ LD_DEBUG=libs "$bin" version 2>&1 >/dev/null || true; } | grep -c 'calling init:' || true)
echo "  shared libraries mapped   ${libs}"
{ LD_DEBUG=statistics "$bin" version 2>&1 >/dev/null || true; } |
  awk '/number of relocations:/ && !/final/ { printf "  relocations               %s\n", $NF }
       /number of relative relocations:/ { printf "  relative relocations      %s\n", $NF }'

python3 - "$bin" "$runs" <<'PY'
import json, os, shutil, socket, statistics, subprocess, sys, threading, time, urllib.request

sys.path.insert(0, "bench")
from loopback_chat import read_request, send_events

binary, runs = sys.argv[1], int(sys.argv[2])
home = f"/tmp/quorrin-startup-{os.getpid()}"
os.makedirs(home, exist_ok=True)
env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config")
for k in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
    env.pop(k, None)

def report(title, values, unit="ms", target=""):
    if values:
        print(f"{title} ({len(values)} runs):")
        print(f"  median {statistics.median(values):.2f} {unit}, best {min(values):.2f} {unit}{target}")
    else:
        print(f"{title}: no figure")

# --- quorrin ask: first request after start --------------------------------
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 0))
srv.listen(8)
port = srv.getsockname()[1]
reply = (b'data: {"choices":[{"delta":{"content":"ok"}}]}\n\n'
         b'data: {"choices":[{"delta":{},"finish_reason":"stop"}]}\n\ndata: [DONE]\n\n')
arrivals = []

def chat_server():
    while True:
        conn, _ = srv.accept()
        request = read_request(conn, lambda: arrivals.append(time.perf_counter()))
        if request is None:
            conn.close()
        else:
            send_events(conn, reply)

threading.Thread(target=chat_server, daemon=True).start()
ask_env = dict(env, AGENT_BASE_URL=f"http://127.0.0.1:{port}/v1", AGENT_API_KEY="k", AGENT_MODEL="m")
delays = []
for _ in range(runs):
    before = len(arrivals)
    start = time.perf_counter()
    subprocess.run([binary, "ask", "hi"], env=ask_env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, cwd=home, check=False, timeout=60)
    if len(arrivals) > before:
        delays.append((arrivals[before] - start) * 1000)
report("quorrin ask, first request after start", delays, target=" (target: median <= 10 ms on a quiet machine)")
if shutil.which("valgrind"):
    # Against a closed port: start, agent, libcurl, the request, the error.
    refused = dict(ask_env, AGENT_BASE_URL="http://127.0.0.1:9/v1")
    out = subprocess.run(["valgrind", "--tool=lackey", "--basic-counts=yes", binary, "ask", "hi"], env=refused,
                         cwd=home, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=300).stderr
    for line in out.splitlines():
        if "guest instrs:" in line:
            n = int(line.split(":")[-1].replace(",", ""))
            print(f"  instructions up to a refused first request  {n / 1e6:.2f} M (all threads)")

# --- quorrin serve: listening, then the first answered call ----------------
listen, first = [], []
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
lackey = ["valgrind", "--tool=lackey", "--basic-counts=yes"] if shutil.which("valgrind") else []
counted = None
for i in range(runs + (1 if lackey else 0)):
    # The last run, under valgrind, counts instructions and no time.
    prefix = lackey if i == runs else []
    start = time.perf_counter()
    p = subprocess.Popen(prefix + [binary, "serve", "--port", "0"], env=env, cwd=home,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE if prefix else subprocess.DEVNULL, text=True)
    try:
        url = p.stdout.readline().strip()
        listening = time.perf_counter()
        if not url.startswith("http://"):
            continue
        origin, _, token = url.partition("/?token=")
        req = urllib.request.Request(origin + "/api/call/Permissions", data=b"[]", method="POST",
                                     headers={"Authorization": "Bearer " + token,
                                              "Content-Type": "application/json"})
        with opener.open(req, timeout=30) as r:
            json.loads(r.read())
        answered = time.perf_counter()
        if not prefix:
            listen.append((listening - start) * 1000)
            first.append((answered - listening) * 1000)
    finally:
        p.terminate()
        try:
            p.wait(timeout=60)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        if prefix:
            for line in p.stderr.read().splitlines():
                if "guest instrs:" in line:
                    counted = int(line.split(":")[-1].replace(",", ""))
report("quorrin serve, listening after start", listen)
report("quorrin serve, first /api/call answered after listening", first)
if counted is not None:
    print(f"  instructions for start, one call and stop  {counted / 1e6:.2f} M (all threads)")
shutil.rmtree(home, ignore_errors=True)
PY
