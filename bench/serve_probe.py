#!/usr/bin/env python3
"""Probes `quorrin serve` the way a user with many tabs, or a program on the
same machine, would: connection loads, big bodies, misbehaving MCP servers.
Prints one line per probe with what it measured. Bounded: every count and
wait below is fixed, and a run takes about a minute.

  bench/serve_probe.py BUILD_DIR [probe ...]

BUILD_DIR holds `quorrin` and `tests/support/fake_chat_server`. Probes:
idle slow tabs body200 body100 mcp-crash mcp-hang-list mcp-child
mcp-stop-garbage turn-stop (all when none is named).
"""
import json
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

BUILD = os.path.abspath(sys.argv[1])
WANT = sys.argv[2:]
SRC = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FAULT = os.path.join(SRC, "tests", "mcp", "fault_server.py")
TOKEN = "ab" * 32


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


class Serve:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="probe-")
        self.port = free_port()
        env = dict(os.environ, XDG_CONFIG_HOME=self.dir, QUORRIN_SERVE_TOKEN=TOKEN, HOME=self.dir)
        self.proc = subprocess.Popen([os.path.join(BUILD, "quorrin"), "serve", "--port", str(self.port)],
                                     cwd=self.dir, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.proc.stdout.readline()

    def call(self, op, args, timeout=60):
        req = urllib.request.Request("http://127.0.0.1:%d/api/call/%s" % (self.port, op),
                                     data=json.dumps(args).encode(), method="POST",
                                     headers={"Authorization": "Bearer " + TOKEN,
                                              "Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return json.loads(r.read())

    def timed_call(self, timeout=60):
        t = time.monotonic()
        try:
            r = self.call("StopStream", [], timeout)
            ok = r == {"result": "idle"}
        except Exception as e:  # noqa: BLE001
            ok = "failed (%s)" % type(e).__name__
        return time.monotonic() - t, ok

    def status(self, key):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) // 1024
        return 0

    def stop(self):
        t = time.monotonic()
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        return time.monotonic() - t

    def raw(self):
        s = socket.create_connection(("127.0.0.1", self.port))
        return s

    def head(self, method, path, extra=""):
        return ("%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Bearer %s\r\n%s\r\n"
                % (method, path, self.port, TOKEN, extra)).encode()


def report(name, text):
    print("%-18s %s" % (name, text), flush=True)


def running(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def logged(path, key):
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2 and parts[0] == key:
                    return int(parts[1])
    except OSError:
        pass
    return 0


def fake_chat():
    p = subprocess.Popen([os.path.join(BUILD, "tests", "support", "fake_chat_server"), "--exit-on-eof"],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    url = p.stdout.readline().decode().strip()
    return p, url


def queue(url, replies):
    req = urllib.request.Request(url.rsplit("/v1", 1)[0] + "/__control/replies", data=json.dumps(replies).encode(),
                                 method="POST", headers={"Content-Type": "application/json"})
    urllib.request.urlopen(req, timeout=10).read()


class Tab(threading.Thread):
    """An event stream reader counting "agent:stream" events."""

    def __init__(self, serve):
        super().__init__(daemon=True)
        self.s = serve.raw()
        self.s.sendall(serve.head("GET", "/api/events"))
        self.events = 0
        self.done = False
        self.start()

    def run(self):
        buf = b""
        try:
            while True:
                d = self.s.recv(65536)
                if not d:
                    return
                buf += d
                self.events += d.count(b"event: agent:stream")
                if b'"done":true' in buf:
                    self.done = True
                buf = buf[-64:]
        except OSError:
            return

    def close(self):
        try:
            self.s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.s.close()


def probe_idle():
    sv = Serve()
    socks = [sv.raw() for _ in range(500)]
    took, ok = sv.timed_call()
    report("idle", "500 idle sockets, then one call: %.3f s, %s" % (took, ok))
    for s in socks:
        s.close()
    sv.stop()


def probe_slow():
    sv = Serve()
    socks = []
    for _ in range(100):
        s = sv.raw()
        s.sendall(b"GET / HTTP/1.1\r\nHo")
        socks.append(s)
    stop = [False]

    def trickle():
        while not stop[0]:
            for s in socks:
                try:
                    s.send(b"s")
                except OSError:
                    pass
            time.sleep(2)

    t = threading.Thread(target=trickle, daemon=True)
    t.start()
    time.sleep(3)
    took, ok = sv.timed_call()
    report("slow", "100 slow-header sockets (1 byte / 2 s), then one call: %.3f s, %s" % (took, ok))
    stop[0] = True
    for s in socks:
        s.close()
    sv.stop()


def probe_tabs():
    sv = Serve()
    chat, url = fake_chat()
    sv.call("ApplySettings", [url, "k", "m", 0, 0])
    tabs = [Tab(sv) for _ in range(50)]
    time.sleep(1)
    took, ok = sv.timed_call()
    queue(url, [{"text": "a streamed answer in twenty pieces", "pieces": 20}])
    t = time.monotonic()
    try:
        r = sv.call("AskStream", ["p1", "hello", [], [], []], timeout=60)
    except Exception as e:  # noqa: BLE001
        r = "failed (%s)" % type(e).__name__
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and not all(x.done for x in tabs):
        time.sleep(0.05)
    got = sum(1 for x in tabs if x.done)
    report("tabs", "50 event streams: call %.3f s (%s); turn %s in %.2f s; %d of 50 got the whole turn"
           % (took, ok, r, time.monotonic() - t, got))
    for x in tabs[:10]:
        x.close()
    took, ok = sv.timed_call()
    report("tabs", "after closing 10: call %.3f s, %s" % (took, ok))
    for x in tabs[10:]:
        x.close()
    chat.stdin.close()
    sv.stop()


def post_body(sv, path, size, fill):
    """Sends a JSON array body of `size` bytes; returns (status line, seconds)."""
    s = sv.raw()
    t = time.monotonic()
    s.sendall(sv.head("POST", path, "Content-Length: %d\r\nContent-Type: application/json\r\n" % size))
    piece = fill * (1 << 20)
    sent, reply = 0, b""
    s.send(b"[")
    sent = 1
    while sent < size:
        r, _, _ = select.select([s], [], [], 0)
        if r:
            break
        n = min(len(piece), size - 1 - sent)
        if n <= 0:
            break
        try:
            s.sendall(piece[:n])
        except OSError:
            break
        sent += n
    try:
        if sent == size - 1:
            s.sendall(b"]")
    except OSError:
        pass
    s.settimeout(120)
    try:
        while b"\r\n\r\n" not in reply:
            d = s.recv(65536)
            if not d:
                break
            reply += d
    except OSError:
        pass
    s.close()
    return reply.split(b"\r\n", 1)[0].decode(errors="replace"), time.monotonic() - t


def probe_body200():
    sv = Serve()
    before = sv.status("VmRSS")
    line, took = post_body(sv, "/api/call/StopStream", 200 << 20, b"1,")
    report("body200", "200 MB array of small numbers: %s after %.2f s; peak resident %d MB (from %d MB)"
           % (line, took, sv.status("VmHWM"), before))
    took, ok = sv.timed_call()
    report("body200", "then one call: %.3f s, %s" % (took, ok))
    sv.stop()


def probe_body100():
    sv = Serve()
    rss = [sv.status("VmRSS")]
    for _ in range(3):
        post_body(sv, "/api/call/StopStream", 100 << 20, b"1,")
        time.sleep(0.5)
        rss.append(sv.status("VmRSS"))
    report("body100", "resident after three 100 MB bodies: %s MB; peak %d MB"
           % (" -> ".join(map(str, rss)), sv.status("VmHWM")))
    sv.stop()


def add_fault(sv, name, *flags):
    log = os.path.join(sv.dir, name + ".log")
    t = time.monotonic()
    r = sv.call("AddMCPServer", [name, "python3", [FAULT, "--lifecycle-tools", "--log", log] + list(flags)],
                timeout=300)
    took = time.monotonic() - t
    st = [x for x in r.get("result", []) if x["name"] == name][0]
    return st, took, log


def state(sv, name):
    return [x for x in sv.call("MCPServers", [])["result"] if x["name"] == name][0]


def probe_mcp_crash():
    sv = Serve()
    st, _, log = add_fault(sv, "crash")
    os.kill(logged(log, "pid"), signal.SIGKILL)
    time.sleep(0.5)
    st = state(sv, "crash")
    report("mcp-crash", "server killed: state %s, tools %d, error %r" % (st["state"], st["toolCount"], st["error"][:80]))
    sv.stop()


def probe_mcp_hang_list():
    sv = Serve()
    st, took, _ = add_fault(sv, "hang", "--hang-list")
    report("mcp-hang-list", "adding took %.1f s: state %s, tools %d, error %r"
           % (took, st["state"], st["toolCount"], st["error"][:80]))
    sv.stop()


def probe_mcp_child():
    sv = Serve()
    _, _, log = add_fault(sv, "kid", "--fork-child")
    child = logged(log, "child")
    sv.call("RemoveMCPServer", ["kid"])
    time.sleep(0.5)
    after_remove = running(child)
    _, _, log = add_fault(sv, "kid2", "--fork-child")
    child2 = logged(log, "child")
    took = sv.stop()
    time.sleep(0.5)
    report("mcp-child", "child running after remove: %s; after stopping serve (%.2f s): %s"
           % (after_remove, took, running(child2)))
    for c in (child, child2):
        if running(c):
            os.kill(c, signal.SIGKILL)


def probe_mcp_stop_garbage():
    sv = Serve()
    chat, url = fake_chat()
    sv.call("ApplySettings", [url, "k", "m", 0, 0])
    sv.call("SetPermission", ["danger-full-access"])  # no approval asked
    add_fault(sv, "junk")
    queue(url, [{"toolCalls": [{"id": "c1", "name": "junk__flood", "arguments": "{}"}]}, {"text": "ok"}])
    t = time.monotonic()
    r = sv.call("AskStream", ["g", "flood", [], [], []], timeout=120)
    report("mcp-stop-garbage", "turn with a flooding server: %s in %.2f s" % (r, time.monotonic() - t))
    took = sv.stop()
    report("mcp-stop-garbage", "SIGTERM with a server writing garbage: exited in %.2f s" % took)
    chat.stdin.close()


def probe_turn_stop():
    sv = Serve()
    chat, url = fake_chat()
    sv.call("ApplySettings", [url, "k", "m", 0, 0])
    _, _, log = add_fault(sv, "stuck")
    queue(url, [{"toolCalls": [{"id": "c1", "name": "stuck__hang", "arguments": "{}"}]}])
    result = {}
    th = threading.Thread(target=lambda: result.update(r=sv.call("AskStream", ["s", "go", [], [], []], 300)))
    th.start()
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and '"hang"' not in open(log).read():
        time.sleep(0.05)
    t = time.monotonic()
    sv.call("StopStream", [])
    th.join(300)
    report("turn-stop", "Stop during a call to a server that never answers: turn ended %.2f s later with %s"
           % (time.monotonic() - t, result.get("r")))
    sv.stop()
    chat.stdin.close()


PROBES = [("idle", probe_idle), ("slow", probe_slow), ("tabs", probe_tabs), ("body200", probe_body200),
          ("body100", probe_body100), ("mcp-crash", probe_mcp_crash), ("mcp-hang-list", probe_mcp_hang_list),
          ("mcp-child", probe_mcp_child), ("mcp-stop-garbage", probe_mcp_stop_garbage),
          ("turn-stop", probe_turn_stop)]

for name, fn in PROBES:
    if not WANT or name in WANT:
        try:
            fn()
        except Exception as e:  # noqa: BLE001
            report(name, "probe failed: %r" % e)
