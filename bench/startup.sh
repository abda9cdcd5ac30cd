#!/usr/bin/env bash
# Start-up cost of the program: CPU time of `quorrin version` and the time
# from starting `quorrin ask` to its first request reaching a local server.
# The machine may be shared and loaded: task-clock counts this process's
# CPU time only, and the instruction count (when a counter or valgrind is
# available) does not depend on the load at all.
set -euo pipefail
build=${1:-build-bench}
cd "$(dirname "$0")/.."
bin="$(pwd)/$build/quorrin"
[ -x "$bin" ] || { echo "startup: $build/quorrin not built"; exit 0; }

runs=20
echo "quorrin version, $runs runs:"
if command -v perf >/dev/null; then
  { perf stat -r "$runs" -x, -e task-clock "$bin" version 2>&1 >/dev/null || true; } |
    awk -F, '/task-clock/ { printf "  task-clock  %.2f ms (+- %s)\n", $1, $4 }'
  # Virtual machines often have no instruction counter; valgrind below then.
  { perf stat -r "$runs" -x, -e instructions:u "$bin" version 2>&1 >/dev/null || true; } |
    awk -F, '/instructions/ && $1 ~ /^[0-9]/ { printf "  instructions  %.2f M (user)\n", $1 / 1e6 }'
fi
if command -v valgrind >/dev/null; then
  { valgrind --tool=lackey --basic-counts=yes "$bin" version 2>&1 >/dev/null || true; } |
    awk '/guest instrs:/ { gsub(",", "", $4); printf "  instructions  %.2f M (valgrind, loader included)\n", $4 / 1e6 }'
fi
{ LD_DEBUG=statistics "$bin" version 2>&1 >/dev/null || true; } |
  awk '/number of relocations:/ && !/final/ && !/cache/ { printf "  relocations  %s\n", $NF }'
printf "  shared libraries mapped  %s\n" "$(ldd "$bin" | grep -c '=>')"

python3 - "$bin" "$runs" <<'PY'
import os, socket, statistics, subprocess, sys, threading, time

binary, runs = sys.argv[1], int(sys.argv[2])
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 0))
srv.listen(8)
port = srv.getsockname()[1]
reply = (b'data: {"choices":[{"delta":{"content":"ok"}}]}\n\n'
         b'data: {"choices":[{"delta":{},"finish_reason":"stop"}]}\n\ndata: [DONE]\n\n')
arrivals = []

def serve():
    while True:
        conn, _ = srv.accept()
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
        arrivals.append(time.perf_counter())
        head, _, body = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
        while len(body) < length:
            body += conn.recv(65536)
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: %d\r\n"
                     b"Connection: close\r\n\r\n" % len(reply) + reply)
        conn.close()

threading.Thread(target=serve, daemon=True).start()
env = dict(os.environ, AGENT_BASE_URL=f"http://127.0.0.1:{port}/v1", AGENT_API_KEY="k", AGENT_MODEL="m")
with open(os.devnull, "w") as null:
    home = f"/tmp/quorrin-startup-{os.getpid()}"
    env.update(HOME=home, XDG_CONFIG_HOME=home + "/.config")
    os.makedirs(home, exist_ok=True)
    delays = []
    for _ in range(runs):
        before = len(arrivals)
        start = time.perf_counter()
        subprocess.run([binary, "ask", "hi"], env=env, stdout=null, stderr=null, cwd=home, check=False)
        if len(arrivals) > before:
            delays.append((arrivals[before] - start) * 1000)
import shutil
shutil.rmtree(home, ignore_errors=True)
if delays:
    print(f"quorrin ask, first request after start ({len(delays)} runs):")
    print(f"  median {statistics.median(delays):.2f} ms, best {min(delays):.2f} ms")
else:
    print("quorrin ask: no request arrived")
PY
