#!/usr/bin/env python3
"""A small MCP server over stdio whose misbehaviour the tests choose.

Start-up options:
  --exit-at-start        write a line to stderr and exit before reading
  --version V            protocolVersion to answer ("" omits it)
  --list-changed         announce tools.listChanged
  --pages N              split the tool list into N pages
  --cursor-loop          always answer nextCursor "a"
  --no-tools             list no tools at all
  --ignore-eof           keep running after stdin ends
  --log PATH             append every line received to PATH
  --stderr-bytes N       write N bytes to stderr at start
  --hang-initialize      read the initialize request and never answer
  --hang-list            never answer tools/list
  --hang-relist          answer the first tools/list, never a later one
  --fork-child           start a child (sleep) holding the server's output
                         at start; its pid is logged as "child N"

Further tools, listed with --lifecycle-tools: exit_soon (exits 0.3 s into the call), stop_reading (answers,
then never reads its input again), flood (answers, then writes lines of
garbage without end and ignores the end of its input).

Tools (tools/call by name) show the other faults: crash, hang, slow,
garbage, string_id, huge_line, server_request, notify_changed, render,
big, rpc_error, is_error, is_error_text, structured, echo, env, cwd.
"""
import json
import os
import sys
import time

args = sys.argv[1:]


def opt(name, default=None):
    if name in args:
        i = args.index(name)
        if i + 1 < len(args):
            return args[i + 1]
    return default


flag = lambda name: name in args
log_path = opt("--log")
out = sys.stdout


def send(obj):
    out.write(json.dumps(obj, separators=(",", ":")) + "\n")
    out.flush()


def raw(line):
    out.write(line)
    out.flush()


if log_path:
    with open(log_path, "a") as f:
        f.write("pid %d\n" % os.getpid())

if flag("--fork-child"):
    import subprocess
    # The child keeps the server's output open, as a helper process would.
    child = subprocess.Popen(["sleep", "1000"], stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if log_path:
        with open(log_path, "a") as f:
            f.write("child %d\n" % child.pid)

if flag("--exit-at-start"):
    sys.stderr.write("fault server: refusing to start\n")
    sys.stderr.flush()
    sys.exit(2)

if opt("--stderr-bytes"):
    n = int(opt("--stderr-bytes"))
    sys.stderr.write("x" * (n - 4) + "END\n")
    sys.stderr.flush()

TOOL_NAMES = ["crash", "hang", "slow", "garbage", "string_id", "huge_line", "server_request",
              "notify_changed", "render", "big", "rpc_error", "is_error", "is_error_text",
              "structured", "echo", "env", "cwd"]
if flag("--lifecycle-tools"):
    TOOL_NAMES += ["exit_soon", "stop_reading", "flood"]
changed = [False]
listed = [0]


def tool_list():
    if flag("--no-tools"):
        return []
    tools = [{"name": n, "description": "fault tool " + n,
              "inputSchema": {"type": "object", "properties": {"value": {"type": "string"}}}}
             for n in TOOL_NAMES]
    tools.append({"name": "", "description": "nameless"})
    tools.append({"name": "plain"})
    if changed[0]:
        tools.append({"name": "added_later", "title": "Added after a change"})
    return tools


def call_tool(rid, name, arguments):
    text = lambda t: send({"jsonrpc": "2.0", "id": rid, "result": {"content": [{"type": "text", "text": t}]}})
    if name == "crash":
        sys.stderr.write("fault server: crashing\n")
        sys.stderr.flush()
        os._exit(3)
    if name == "hang":
        return
    if name == "exit_soon":
        time.sleep(0.3)
        os._exit(0)
    if name == "stop_reading":
        text("not reading from now on")
        while True:
            time.sleep(60)
    if name == "flood":
        text("flooding")
        import signal
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        while True:
            raw("garbage " * 64 + "\n")
    if name == "slow":
        time.sleep(float(arguments.get("value", "1")))
        return text("slow done")
    if name == "garbage":
        raw("this is not json\n")
        raw("   \t\r\n")
        raw("[1,2,3]\n")
        raw('{"jsonrpc":"2.0","id":"%d","result":{}}\n' % rid)
        raw('{"jsonrpc":"2.0","id":99999,"result":{"content":[]}}\n')
        raw('{"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info","data":"hi"}}\r\n')
        return text("after garbage")
    if name == "string_id":
        raw('{"jsonrpc":"2.0","id":"%d","result":{"content":[{"type":"text","text":"x"}]}}\n' % rid)
        return
    if name == "huge_line":
        raw('{"jsonrpc":"2.0","id":%d,"result":{"content":[{"type":"text","text":"' % rid)
        chunk = "y" * (1 << 20)
        for _ in range(9):
            out.write(chunk)
        raw('"}]}}\n')
        return
    if name == "server_request":
        send({"jsonrpc": "2.0", "id": 1, "method": "ping"})
        send({"jsonrpc": "2.0", "id": 2, "method": "roots/list", "params": {}})
        return text("after request")
    if name == "notify_changed":
        changed[0] = True
        send({"jsonrpc": "2.0", "method": "notifications/tools/list_changed"})
        return text("changed")
    if name == "render":
        return send({"jsonrpc": "2.0", "id": rid, "result": {"content": [
            {"type": "text", "text": "a"},
            {"type": "text", "text": ""},
            {"type": "image", "mimeType": "image/png", "data": "AAAABBBBCCCC"},
            {"type": "audio", "mimeType": "audio/wav", "data": "QUJD"},
            {"type": "resource", "resource": {"uri": "file:///x", "text": "inner"}},
            {"type": "resource", "uri": "file:///y"},
            {"type": "resource_link", "uri": "file:///z", "name": "z"},
            {"type": "custom", "text": "custom text"},
            {"type": "text", "text": "b"}]}})
    if name == "lone_surrogate":
        # Written by hand: a JSON encoder would not produce it.
        raw('{"jsonrpc":"2.0","id":%d,"result":{"content":[{"type":"text","text":"half \\ud83d face"}]}}\n' % rid)
        return
    if name == "big":
        body = "x" * 49151 + "\u4e2d" + "tail"
        return text(body)
    if name == "rpc_error":
        return send({"jsonrpc": "2.0", "id": rid, "error": {"code": -32602, "message": "bad params",
                                                             "data": {"field": "value"}}})
    if name == "is_error":
        return send({"jsonrpc": "2.0", "id": rid, "result": {"content": [], "isError": True}})
    if name == "is_error_text":
        return send({"jsonrpc": "2.0", "id": rid, "result": {
            "content": [{"type": "text", "text": "disk full"}], "isError": True}})
    if name == "structured":
        mode = arguments.get("value", "")
        content = [{"type": "text", "text": ""}] if mode == "empty_text" else []
        return send({"jsonrpc": "2.0", "id": rid, "result": {"content": content, "structuredContent": {"x": 1}}})
    if name == "echo":
        return text(json.dumps(arguments, sort_keys=True, separators=(",", ":")))
    if name == "env":
        return text(os.environ.get(arguments.get("value", ""), "<unset>"))
    if name == "cwd":
        return text(os.getcwd())
    send({"jsonrpc": "2.0", "id": rid, "error": {"code": -32601, "message": "unknown tool " + name}})


def handle(msg):
    method = msg.get("method")
    rid = msg.get("id")
    if method == "initialize":
        if flag("--hang-initialize"):
            while True:
                time.sleep(60)
        result = {"capabilities": {"tools": {"listChanged": flag("--list-changed")}},
                  "name": "fault", "version": "1"}
        version = opt("--version", "2025-06-18")
        if version:
            result["protocolVersion"] = version
        return send({"jsonrpc": "2.0", "id": rid, "result": result})
    if method == "tools/list":
        if flag("--hang-list"):
            return
        listed[0] += 1
        if flag("--hang-relist") and listed[0] > 1:
            return
        tools = tool_list()
        cursor = (msg.get("params") or {}).get("cursor", "")
        if flag("--cursor-loop"):
            return send({"jsonrpc": "2.0", "id": rid, "result": {"tools": tools[:1], "nextCursor": "a"}})
        pages = int(opt("--pages", "1"))
        per = max(1, -(-len(tools) // pages))
        start = int(cursor) if cursor else 0
        page = tools[start:start + per]
        result = {"tools": page}
        if start + per < len(tools):
            result["nextCursor"] = str(start + per)
        return send({"jsonrpc": "2.0", "id": rid, "result": result})
    if method == "tools/call":
        p = msg.get("params") or {}
        return call_tool(rid, p.get("name"), p.get("arguments") or {})
    if method == "ping":
        return send({"jsonrpc": "2.0", "id": rid, "result": {}})
    if rid is not None and method is not None:
        send({"jsonrpc": "2.0", "id": rid, "error": {"code": -32601, "message": "method not found"}})


for line in sys.stdin:
    if log_path:
        with open(log_path, "a") as f:
            f.write(line)
    try:
        msg = json.loads(line)
    except ValueError:
        continue
    if "method" in msg:
        handle(msg)

if flag("--ignore-eof"):
    while True:
        time.sleep(60)
